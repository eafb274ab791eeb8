// Path helpers for the page.
#include "shell/plugins/path_plugin.h"

#include <algorithm>

#include "platform/paths.h"
#include "shell/plugins/plugin_args.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

std::string text_of(const fs::path& path) {
  return platform::path_text(path);
}

// Lexical normal form in the system's separators; an empty result means the current directory.
fs::path normalized(fs::path path) {
  path = path.lexically_normal();
  path.make_preferred();
  // lexically_normal already folds "a/.." to "." but leaves an empty path empty, which is what
  // joining no segments yields; that case becomes "." here.
  return path.empty() ? fs::path(".") : path;
}

// "a/b/" names the same thing as "a/b": drop trailing separators (but keep a lone root).
fs::path without_trailing_separator(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

fs::path joined(const std::vector<std::string>& segments) {
  fs::path out;
  for (const auto& segment : segments) {
    // Empty segments are skipped, and an absolute segment discards what was joined before it, as
    // path::operator/= does: ["a", "/b"] gives "/b".
    if (!segment.empty()) out /= platform::path_from_text(segment);
  }
  return out;
}

// A resolver failure becomes one rejection naming the data directory; the directory is normalized
// so that both commands using it return the same form.
Result<fs::path> data_dir(const PathPlugin::DataDirResolver& resolve) {
  auto dir = resolve();
  if (!dir) return fail("Failed to resolve the application data directory: " + dir.error().text);
  return normalized(*dir);
}

}  // namespace

PathPlugin::PathPlugin(DataDirResolver resolve_app_data_dir)
    : resolve_app_data_dir_(std::move(resolve_app_data_dir)) {}

Result<nlohmann::json> PathPlugin::call(std::string_view command, const nlohmann::json& args) const {
  static constexpr std::string_view known[] = {"join",        "resolve", "resolve_directory", "normalize",
                                               "is_absolute", "dirname", "basename",          "extname"};
  // Checked before any argument is read, so an unknown command gets the module's rejection
  // whatever its arguments are.
  if (std::find(std::begin(known), std::end(known), command) == std::end(known))
    return fail(unknown_command_text("path", command));
  const CallArgs call_args(command, args);

  if (command == "join" || command == "resolve") {
    fs::path path = joined(TRY(call_args.strings("paths")));
    if (command == "resolve" && !path.is_absolute()) {
      // The page's relative paths mean the data directory everywhere else, so they do here too.
      path = TRY(data_dir(resolve_app_data_dir_)) / path;
    }
    // For "resolve", ["x", "../y"] becomes the data directory joined with "y"; "join" gives just
    // "y".
    return text_of(normalized(path));
  }

  if (command == "resolve_directory") {
    const nlohmann::json& directory = call_args.raw("directory");
    // A JSON value equals a string only when it is that exact string, so a missing, numeric or
    // differently spelled directory is rejected.
    if (directory != "AppData")
      return fail("The page may only use the application data directory (directory \"AppData\")");
    const fs::path base = TRY(data_dir(resolve_app_data_dir_));
    const std::optional<std::string> sub = TRY(call_args.optional_string("path"));
    if (!sub || sub->empty()) return text_of(base);
    return text_of(normalized(base / platform::path_from_text(*sub)));
  }

  const fs::path path = platform::path_from_text(TRY(call_args.string("path")));

  if (command == "is_absolute") return path.is_absolute();
  if (command == "dirname") {
    const fs::path trimmed = without_trailing_separator(path);
    // A root alone or an empty path has no component to drop: "/" stays "/" and "" gives ".";
    // otherwise "/a/b/" is trimmed to "/a/b" and gives "/a", while "a" gives ".".
    if (!trimmed.has_relative_path()) return text_of(trimmed.empty() ? fs::path(".") : trimmed);
    const fs::path parent = trimmed.parent_path();
    return text_of(parent.empty() ? fs::path(".") : parent);
  }
  if (command == "basename" || command == "extname") {
    const fs::path trimmed = without_trailing_separator(path);
    std::string name = trimmed.has_relative_path() ? text_of(trimmed.filename()) : std::string();
    if (command == "extname") {
      // std::filesystem gives "archive.tar.gz" the extension ".gz", returned here as "gz", and
      // "README" none, returned as "".
      const std::string extension = text_of(fs::path(name).extension());
      return extension.empty() ? std::string() : extension.substr(1);
    }
    const std::optional<std::string> ext = TRY(call_args.optional_string("ext"));
    // Cut only when the name is longer than the suffix: "x.txt" with ext ".txt" gives "x", but
    // with ext "x.txt" it stays whole.
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
      name.resize(name.size() - ext->size());
    return name;
  }
  return text_of(normalized(path));  // "normalize"
}

void PathPlugin::handle(std::string_view command, const nlohmann::json& args, CallCompletion done) {
  // complete_guarded runs the lambda before it returns, so the lambda's references to command and
  // args are still live, and any exception becomes a rejection.
  complete_guarded(done, [&] { return call(command, args); });
}

}  // namespace orvane::shell::plugins
