// The page's file access ("plugin:fs|…"): files and directories under the application data directory only.
//
// Every path argument is relative to the data directory (the page's base directory "AppData"); a path that
// leaves it is refused (see confined_path.h). Commands and their arguments (an option may be sent beside the
// arguments or inside an "options" object):
//   exists          {path}                                     -> boolean
//   read_text_file  {path}                                     -> string (the file must be UTF-8)
//   read_file       {path}                                     -> array of byte values
//   write_text_file {path, contents: string,  append?, create?} -> null
//   write_file      {path, contents: [bytes], append?, create?} -> null
//   mkdir           {path, recursive?}                         -> null
//   read_dir        {path}                                     -> [{name, isFile, isDirectory, isSymlink}]
//   remove          {path, recursive?}                         -> null
//   rename          {oldPath, newPath}                         -> null
//   copy_file       {fromPath, toPath}                         -> null
//   stat / lstat    {path}                                     -> {isFile, isDirectory, isSymlink, size,
//                                                                  mtime, atime, birthtime, readonly, mode}
// Every command also takes the option `baseDir`, which may only be "AppData". Whole-file writes are atomic:
// a temporary file in the same directory, then a rename over the target. Reads, writes, mkdir, remove and
// rename reach the checked place again from the data directory's own descriptor with no link followed, so a
// link swapped in after the check fails them instead of leading out; reads take regular files only.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "shell/host_plugin.h"

namespace orvane::shell::plugins {

class FsPlugin final : public HostPlugin {
 public:
  using DataDirResolver = std::function<Result<std::filesystem::path>()>;

  explicit FsPlugin(DataDirResolver resolve_app_data_dir);

  std::string_view module() const override { return "fs"; }
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override;

  // The same work with its result as a value, for callers on the native side and for tests.
  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args) const;

 private:
  DataDirResolver resolve_app_data_dir_;
};

}  // namespace orvane::shell::plugins
