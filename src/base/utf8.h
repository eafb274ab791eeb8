// UTF-8 checks and lossy conversion of byte strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the longest start of the bytes that is well-formed UTF-8, up to the first sequence that
// is not (a sequence cut off by the end counts as not well-formed).
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The longest beginning of the UTF-8 text that is at most `max_bytes` long and ends where a character
// ends: a character that doesn't fit whole is left out whole.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace orvane
