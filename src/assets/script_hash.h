// The content-security source expression of a script: "'sha256-" + base64(SHA-256 of its bytes) + "'".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::assets {

std::string script_hash(std::span<const std::uint8_t> bytes);

}  // namespace orvane::assets
