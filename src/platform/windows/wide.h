// UTF-8 <-> UTF-16 for the Windows implementation files (wchar_t is 16 bits wide there).
#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace orvane::platform {

inline std::wstring to_wide(std::string_view text) {
  const std::u16string u = utf8_to_utf16(text);
  return std::wstring(u.begin(), u.end());
}

inline std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace orvane::platform
