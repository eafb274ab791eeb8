// The temporary files of atomic whole-file writes: their names, and the removal of those that a crash or
// a kill left behind.
#include <algorithm>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/files_beneath.h"

namespace orvane::platform {
namespace {

// Ours alone: the program's name in the mark, and a random part of a fixed length in lower-case hex.
constexpr std::string_view temporary_mark = ".orvane-tmp-";
constexpr std::size_t random_digits = 16;

bool all_hex_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::filesystem::path temporary_path_beside(const std::filesystem::path& path) {
  // Two draws of the system's random source: the name can't be guessed ahead, and two writers (threads,
  // or two runs of the program) don't meet on one name.
  std::random_device source;
  const std::uint64_t random = (std::uint64_t{source()} << 32) | source();
  char digits[random_digits + 1];
  for (std::size_t i = 0; i < random_digits; ++i)
    digits[i] = "0123456789abcdef"[(random >> (4 * (random_digits - 1 - i))) & 0xF];
  digits[random_digits] = '\0';
  std::filesystem::path temp = path;
  temp += std::string(temporary_mark) + digits;
  return temp;
}

bool is_temporary_file_name(const std::filesystem::path& name) {
  const std::u8string bytes = name.u8string();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.size() <= temporary_mark.size() + random_digits) return false;
  const std::string_view tail = text.substr(text.size() - temporary_mark.size() - random_digits);
  return tail.starts_with(temporary_mark) && all_hex_digits(tail.substr(temporary_mark.size()));
}

std::size_t remove_stale_temporary_files(const std::filesystem::path& dir,
                                         const std::filesystem::path& folder) {
  auto listed = list_directory_beneath(dir, folder);
  if (!listed) return 0;
  std::size_t removed = 0;
  for (const ListedEntry& entry : *listed) {
    if (entry.kind != ListedEntry::Kind::File || !is_temporary_file_name(entry.name)) continue;
    if (remove_beneath(dir, folder / entry.name, /*recursive=*/false)) ++removed;
  }
  return removed;
}

}  // namespace orvane::platform
