// Minisign signatures over update files, checked with Ed25519 (libsodium).
#include "shell/plugins/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane::shell::plugins {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Only space, tab, carriage return and line feed count as whitespace.
std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The text's lines without their "\r\n" or "\n" endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives {"a", "b"}: a final line ending adds no empty line, while "a\n\nb" keeps its
  // blank middle line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool sodium_ready() {
  // sodium_init is idempotent and thread-safe; below zero means no usable random source, which the
  // verification doesn't need, but the library then is not to be used at all.
  return sodium_init() >= 0;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes. Every caller passes a slice of that length, taken after the decoded
  // size was checked.
  std::memcpy(out.data(), bytes.data(), N);
}

Result<MinisignPublicKey> parse_key_line(std::string_view line) {
  auto bytes = decode_base64(line);
  // The 42 decoded bytes split as the substr calls take them: 2 algorithm bytes, which must be
  // "Ed", then 8 key id bytes, then 32 Ed25519 public key bytes.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return fail("Invalid update public key: not a minisign Ed25519 key");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<MinisignPublicKey> parse_key_file(std::string_view text) {
  // The first line that is neither blank nor the untrusted comment is taken as the key; any lines
  // after it are ignored.
  for (std::string_view line : lines_of(text)) {
    line = trimmed(line);
    if (line.empty() || line.starts_with(untrusted_prefix)) continue;
    return parse_key_line(line);
  }
  return fail("Invalid update public key: the key file holds no key line");
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("The cryptography library could not be initialised");
  text = trimmed(text);
  // Leaves room for three bytes per four characters plus slack for a partial group: 56 characters
  // give 45 bytes. sodium_base642bin reports how many were used.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the text's end, so trailing junk after valid
  // base64 is refused rather than dropped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  if (!sodium_ready()) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which the resize drops.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_text(const MinisignKeyId& key_id) {
  std::uint64_t number = 0;
  // The eight bytes are read as a little-endian number, last byte first. The bytes 01 02 00 00 00
  // 00 00 00 give 0x201.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) number = number << 8 | *byte;
  char digits[17];
  // Upper-case hex without leading zeros, so that example gives "201". The 17 bytes hold 16 digits
  // and the NUL.
  std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(number));
  return digits;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  text = trimmed(text);
  // Three forms are tried in turn: the key file text, a bare base64 key line, and the key file
  // itself in base64.
  if (text.starts_with(untrusted_prefix)) return parse_key_file(text);
  if (auto key = parse_key_line(text)) return key;
  // The configuration holds the whole key file in base64.
  auto file = decode_base64(text);
  if (file && trimmed(*file).starts_with(untrusted_prefix)) return parse_key_file(*file);
  return fail("Invalid update public key: not a minisign Ed25519 key");
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix))
    return fail("Invalid update signature: not a minisign signature file");
  auto signature = decode_base64(lines[1]);
  // 74 bytes, made of 2 algorithm bytes, 8 key id bytes and 64 signature bytes, as the substr
  // calls below take them.
  if (!signature || signature->size() != 74)
    return fail("Invalid update signature: the signature line is malformed");
  MinisignSignature out;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // "ED" marks a signature over the BLAKE2b hash of the data rather than over the data itself.
  // verify_minisign and verify_minisign_file both hash for this case.
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return fail("Invalid update signature: unknown signature algorithm");
  }
  copy_bytes(out.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*signature).substr(10, 64));
  if (!lines[2].starts_with(trusted_prefix))
    return fail("Invalid update signature: the trusted comment is missing");
  // Stored without its prefix. check_signatures verifies over exactly this text, so it must match
  // what was signed byte for byte.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return fail("Invalid update signature: the global signature is malformed");
  copy_bytes(out.global_signature, *global);
  // Only blank lines may follow.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trimmed(lines[i]).empty())
      return fail("Invalid update signature: unexpected text after the signature");
  }
  return out;
}

namespace {

// The checks after the signed message is known: the data's signature and the global one over the trusted
// comment. `message` is the data itself, or its hash for a prehashed signature.
Result<void> check_signatures(const MinisignSignature& signature, const unsigned char* message,
                              unsigned long long message_length, const MinisignPublicKey& key) {
  // Plain Ed25519 over the message as given, using the key's 32 public bytes.
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0)
    return fail("Signature verification failed: the downloaded file does not match its signature");

  // The trusted comment is signed together with the signature, so it can't be swapped for another.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  // The global message is the 64 signature bytes followed directly by the trusted comment text.
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key.key.data()) != 0)
    return fail("Signature verification failed: the trusted comment does not match its signature");
  return {};
}

// The signature, read and matched to the key.
Result<MinisignSignature> signature_by(std::string_view signature_text, const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("The cryptography library could not be initialised");
  MinisignSignature signature = TRY(parse_minisign_signature(signature_text));
  // Key ids are compared before any cryptography, so a file signed with another key fails with
  // both ids named instead of a bare verification failure.
  if (signature.key_id != key.key_id)
    return fail("Signature verification failed: the update was signed with key " +
                key_id_text(signature.key_id) + ", not with the update key " + key_id_text(key.key_id));
  return signature;
}

}  // namespace

Result<void> verify_minisign(std::string_view data, std::string_view signature_text,
                             const MinisignPublicKey& key) {
  const MinisignSignature signature = TRY(signature_by(signature_text, key));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (!signature.prehashed) return check_signatures(signature, bytes, data.size(), key);
  // An unkeyed 64-byte BLAKE2b hash, the same size that verify_minisign_file uses, so both paths
  // verify against the same message.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
  return check_signatures(signature, hash.data(), hash.size(), key);
}

Result<void> verify_minisign_file(std::FILE* file, std::string_view signature_text,
                                  const MinisignPublicKey& key) {
  const MinisignSignature signature = TRY(signature_by(signature_text, key));
  const auto unreadable = [] {
    return fail(std::string("Signature verification failed: the downloaded file could not be read"));
  };
  // Reading starts from the file's beginning, wherever its position had been left.
  std::rewind(file);
  if (!signature.prehashed) {
    // The signature is over the file itself: Ed25519 needs it whole.
    std::string data;
    char buffer[65536];
    // A read that stops early on an error is caught by ferror after the loop, so a partial file is
    // never checked as if it were whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) data.append(buffer, n);
    if (std::ferror(file)) return unreadable();
    return check_signatures(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key);
  }
  // The hash is taken piece by piece, so a large file is never held in memory.
  crypto_generichash_state state;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // Initialised with the same output size as the one-shot hash in verify_minisign, so a file and
  // the same data in memory verify alike.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  unsigned char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    crypto_generichash_update(&state, buffer, n);
  if (std::ferror(file)) return unreadable();
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signatures(signature, hash.data(), hash.size(), key);
}

}  // namespace orvane::shell::plugins
