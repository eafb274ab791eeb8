// Minisign signatures over update files, checked with Ed25519 (libsodium).
//
// Public key: base64 of "Ed" + an 8-byte key id + the 32-byte Ed25519 key, usually as the second line of a
// key file under an "untrusted comment:" line. Signature file, four lines: an untrusted comment; base64 of
// "Ed" (the file signed as it is) or "ED" (its BLAKE2b-512 hash signed) + key id + 64-byte signature; the
// trusted comment ("trusted comment: " + text); base64 of the global signature over the signature bytes
// followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvane::shell::plugins {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the file's BLAKE2b-512 hash
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads a public key given as the key line itself, as the whole key file, or as the base64 of the key file
// (the form the application's configuration holds).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Reads a signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks that `data` carries a good signature by `key`: same key id, the signature over the data (or its
// hash) and the global signature over the trusted comment. Each failure has its own text.
Result<void> verify_minisign(std::string_view data, std::string_view signature_text,
                             const MinisignPublicKey& key);

// The same check for an open file, read from its start; a prehashed signature's file is hashed piece by
// piece and never held whole.
Result<void> verify_minisign_file(std::FILE* file, std::string_view signature_text,
                                  const MinisignPublicKey& key);

// A key id as minisign prints it: the little-endian number in upper-case hexadecimal, without leading zeros.
std::string key_id_text(const MinisignKeyId& key_id);

// Base64 (standard alphabet, padded) to bytes; whitespace around the text is ignored, inside it is not.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace orvane::shell::plugins
