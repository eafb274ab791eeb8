// Handles as the portable records keep them: an integer, with -1 (or 0) for none.
#pragma once

#include <windows.h>

#include <cstdint>

namespace orvane::platform {

inline HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

inline bool is_valid_value(std::intptr_t value) {
  return value != -1 && value != 0;
}

}  // namespace orvane::platform
