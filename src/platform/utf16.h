// UTF-8 <-> UTF-16 conversion for the system interfaces that speak UTF-16 (Windows paths and texts).
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// UTF-8 text as UTF-16; invalid UTF-8 sequences become U+FFFD first.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 as UTF-8 text; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace orvane::platform
