// Path helpers for the page ("plugin:path|…"): pure text operations with the system's separator, plus the
// location of the application data directory.
//
//   join              {paths: [string]}           -> the segments joined and normalized
//   basename          {path, ext?}                -> the last component, `ext` cut from its end when it ends
//   so dirname           {path}                      -> everything before the last component ("." when none)
//   extname           {path}                      -> the last component's extension without its dot, or ""
//   normalize         {path}                      -> "." and ".." folded lexically
//   is_absolute       {path}                      -> boolean
//   resolve           {paths: [string]}           -> the joined path made absolute against the data directory
//   resolve_directory {directory: "AppData", path?} -> the data directory (joined with `path`)
//
// Nothing here touches the file system, so nothing here needs confining: the fs commands check every path.
#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "shell/host_plugin.h"

namespace orvane::shell::plugins {

class PathPlugin final : public HostPlugin {
 public:
  using DataDirResolver = std::function<Result<std::filesystem::path>()>;

  explicit PathPlugin(DataDirResolver resolve_app_data_dir);

  std::string_view module() const override { return "path"; }
  void handle(std::string_view command, const nlohmann::json& args, CallCompletion done) override;

  Result<nlohmann::json> call(std::string_view command, const nlohmann::json& args) const;

 private:
  DataDirResolver resolve_app_data_dir_;
};

}  // namespace orvane::shell::plugins
