// Script hashes through libsodium's SHA-256 and base64 (the original alphabet, padded).
#include "assets/script_hash.h"

#include <array>
#include <mutex>

#include <sodium.h>

namespace orvane::assets {

std::string script_hash(std::span<const std::uint8_t> bytes) {
  static std::once_flag initialised;
  // The hash needs no random source, so a failed initialisation (no entropy device) changes nothing here.
  std::call_once(initialised, [] { [[maybe_unused]] const int status = sodium_init(); });

  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> text;
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

}  // namespace orvane::assets
