// Shared pieces of the plugin tests: a throwaway directory, file helpers and signing with the real minisign.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::test {

// A fresh directory under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_whole(const std::filesystem::path& path);
void write_whole(const std::filesystem::path& path, const std::string& bytes);

// True when the minisign program can be run.
bool have_minisign();

// A key pair made by minisign without a password: "<name>.pub" and "<name>.key" in `dir`.
struct MinisignKeys {
  std::filesystem::path public_key;
  std::filesystem::path secret_key;
};
std::optional<MinisignKeys> make_minisign_keys(const std::filesystem::path& dir, const std::string& name);

// Signs `file` with minisign (legacy: the "Ed" form over the file itself; otherwise the default prehashed
// "ED" form) and answers the signature file's text.
std::optional<std::string> minisign_sign(const MinisignKeys& keys, const std::filesystem::path& file,
                                         bool legacy = false);

}  // namespace orvane::test
