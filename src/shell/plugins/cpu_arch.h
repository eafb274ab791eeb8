// The processor architecture the program was built for, by its usual name.
#pragma once

#include <string_view>

namespace orvane::shell::plugins {

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view cpu_arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view cpu_arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view cpu_arch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view cpu_arch = "armv7";
#else
inline constexpr std::string_view cpu_arch = "unknown";
#endif

}  // namespace orvane::shell::plugins
