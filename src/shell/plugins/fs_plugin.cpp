// The page's file access, confined to the application data directory.
#include "shell/plugins/fs_plugin.h"

#include <chrono>
#include <system_error>

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/files_beneath.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shell/plugins/confined_path.h"
#include "shell/plugins/plugin_args.h"

namespace fs = std::filesystem;

namespace orvane::shell::plugins {
namespace {

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Builds the common error text: failed("read file", "notes/a.txt", "No such file") gives Failed to
// read file "notes/a.txt": No such file. The path is named as the page sent it, not as it was
// resolved.
std::string failed(std::string_view what, std::string_view page_path, std::string_view reason) {
  return "Failed to " + std::string(what) + " " + in_quotes(page_path) + ": " + std::string(reason);
}

std::string error_code_text(std::errc code) {
  return platform::error_code_text(std::make_error_code(code));
}

// Not-a-directory also counts as absence. For "a.txt/b", where a.txt is a regular file, exists
// answers false instead of an error, just as it does for a missing name.
bool is_absent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// One call's view of the data directory and its arguments.
class FsCall {
 public:
  // Holds a reference to the arguments, so an FsCall must not outlive its CallArgs. FsPlugin::call
  // keeps both alive for the command's run.
  FsCall(const CallArgs& args, fs::path root) : args_(args), root_(std::move(root)) {}

  // The page path under `key` and where it leads inside the data directory.
  struct Target {
    std::string page_path;
    fs::path path;
  };

  // The argument must be a string. confine_page_path maps it under root_, and any failure of
  // either step is returned unchanged. last_link is passed through and decides how a link in the
  // last component is treated.
  Result<Target> target(std::string_view key, LastLink last_link) const {
    std::string page_path = TRY(args_.string(key));
    fs::path path = TRY(confine_page_path(root_, page_path, last_link));
    return Target{std::move(page_path), std::move(path)};
  }

  // Operations that change an entry itself must not name the data directory as a whole.
  Result<Target> entry_target(std::string_view key) const {
    // LastLink::Keep makes a link named by the page the entry itself. A path that resolves to
    // root_ is refused, since relative() would turn it into "." and the operation would act on the
    // whole directory.
    auto found = target(key, LastLink::Keep);
    if (found && found->path == root_)
      return fail("The application data directory itself can't be removed or renamed");
    return found;
  }

  // Writes may come before anything else has made the data directory; it is ours, so make it.
  Result<void> ensure_root() const { return platform::create_directories(root_); }

  // The checked place as a path below the data directory. Reads, writes and changes reach it again from the
  // data directory's own descriptor with no link followed (platform/files_beneath.h), so a link swapped in
  // since the check fails the operation instead of leading it out.
  fs::path relative(const Target& target) const { return target.path.lexically_relative(root_); }

  Result<std::string> read(const Target& target) const {
    return platform::read_file_beneath(root_, relative(target));
  }
  Result<void> write(const Target& target, std::string_view bytes) const {
    return platform::write_file_atomic_beneath(root_, relative(target), bytes);
  }
  const fs::path& root() const { return root_; }

  const CallArgs& args() const { return args_; }

 private:
  const CallArgs& args_;
  fs::path root_;
};

// fs::status follows links, so a link whose target is gone reports false. Any other failure, such
// as a denied permission, is an error rather than a silent false.
Result<nlohmann::json> exists(const FsCall& call) {
  const FsCall::Target target = TRY(call.target("path", LastLink::Follow));
  std::error_code error;
  const fs::file_status status = fs::status(target.path, error);
  if (error && !is_absent(error))
    return fail(failed("check", target.page_path, platform::error_code_text(error)));
  return fs::exists(status);
}

// out is filled only on success, so a caller that checks the bytes further can still name the page
// path in its own message.
Result<std::string> read_bytes(const FsCall& call, std::string_view key, FsCall::Target* out = nullptr) {
  FsCall::Target target = TRY(call.target(key, LastLink::Follow));
  auto bytes = call.read(target);
  if (!bytes) return fail(failed("read file", target.page_path, bytes.error().text));
  if (out != nullptr) *out = std::move(target);
  return bytes;
}

Result<nlohmann::json> read_text_file(const FsCall& call) {
  FsCall::Target target;
  std::string bytes = TRY(read_bytes(call, "path", &target));
  // The whole file is read before the check, so an invalid file is refused entirely rather than
  // answered in part.
  if (!is_valid_utf8(bytes))
    return fail(failed("read file", target.page_path, "stream did not contain valid UTF-8"));
  return nlohmann::json(std::move(bytes));
}

Result<nlohmann::json> read_file(const FsCall& call) {
  return bytes_to_json(TRY(read_bytes(call, "path")));
}

// contents is taken by value because an append prepends the old file to it before the single
// atomic write.
Result<nlohmann::json> write_contents(const FsCall& call, std::string contents) {
  const FsCall::Target target = TRY(call.target("path", LastLink::Follow));
  const bool append = TRY(call.args().option_flag("append", false));
  const bool create = TRY(call.args().option_flag("create", true));

  std::error_code error;
  // A failed status counts as not present. With create false and the file missing, the call fails
  // before anything is written. With create and append both true on a missing file, contents is
  // simply written as a new file.
  const bool present = fs::exists(fs::status(target.path, error));
  if (!present && !create)
    return fail(
        failed("write file", target.page_path, error_code_text(std::errc::no_such_file_or_directory)));
  if (present && append) {
    // Appending rewrites the whole file too, so a crash leaves either the old or the new content.
    auto old = call.read(target);
    if (!old) return fail(failed("write file", target.page_path, old.error().text));
    contents.insert(0, *old);
  }
  // The data directory is made only after the arguments and any old content have been read, so a
  // failed check creates nothing.
  if (auto made = call.ensure_root(); !made)
    return fail(failed("write file", target.page_path, made.error().text));
  if (auto written = call.write(target, contents); !written)
    return fail(failed("write file", target.page_path, written.error().text));
  return nullptr;
}

Result<nlohmann::json> write_text_file(const FsCall& call) {
  // The two write commands differ only in how contents is read: as a string here, and as a byte
  // array in write_file.
  return write_contents(call, TRY(call.args().string("contents")));
}

Result<nlohmann::json> write_file(const FsCall& call) {
  return write_contents(call, TRY(call.args().bytes("contents")));
}

Result<nlohmann::json> mkdir(const FsCall& call) {
  const FsCall::Target target = TRY(call.target("path", LastLink::Follow));
  const bool recursive = TRY(call.args().option_flag("recursive", false));
  // As with writes, the data directory is created on demand, so mkdir works before anything else
  // has made it.
  if (auto made = call.ensure_root(); !made)
    return fail(failed("create directory", target.page_path, made.error().text));
  if (auto made = platform::create_directory_beneath(call.root(), call.relative(target), recursive); !made)
    return fail(failed("create directory", target.page_path, made.error().text));
  return nullptr;
}

Result<nlohmann::json> read_dir(const FsCall& call) {
  const FsCall::Target target = TRY(call.target("path", LastLink::Follow));
  // The directory is opened again from the data directory's descriptor, not through target.path.
  auto entries = platform::list_directory_beneath(call.root(), call.relative(target));
  if (!entries) return fail(failed("read directory", target.page_path, entries.error().text));
  nlohmann::json out = nlohmann::json::array();
  for (const platform::ListedEntry& entry : *entries) {
    // The entry's own kind: a link is reported as a link, not as what it points to.
    out.push_back({{"name", platform::path_text(entry.name)},
                   {"isFile", entry.kind == platform::ListedEntry::Kind::File},
                   {"isDirectory", entry.kind == platform::ListedEntry::Kind::Directory},
                   {"isSymlink", entry.kind == platform::ListedEntry::Kind::Link}});
  }
  return out;
}

Result<nlohmann::json> remove(const FsCall& call) {
  const FsCall::Target target = TRY(call.entry_target("path"));
  const bool recursive = TRY(call.args().option_flag("recursive", false));
  // Neither form follows a link: a link is removed, never what it points to.
  if (auto removed = platform::remove_beneath(call.root(), call.relative(target), recursive); !removed)
    return fail(failed("remove", target.page_path, removed.error().text));
  return nullptr;
}

Result<nlohmann::json> rename(const FsCall& call) {
  // Both paths go through entry_target, so neither end may be the data directory itself, and a
  // link at either end is the link, not its target.
  const FsCall::Target from = TRY(call.entry_target("oldPath"));
  const FsCall::Target to = TRY(call.entry_target("newPath"));
  if (auto renamed = platform::rename_beneath(call.root(), call.relative(from), call.relative(to)); !renamed)
    return fail("Failed to rename " + in_quotes(from.page_path) + " to " + in_quotes(to.page_path) + ": " +
                renamed.error().text);
  return nullptr;
}

Result<nlohmann::json> copy_file(const FsCall& call) {
  // Unlike rename, both ends follow a final link. The copy is a whole-file read followed by an
  // atomic write, so the destination never holds a partial copy.
  const FsCall::Target from = TRY(call.target("fromPath", LastLink::Follow));
  const FsCall::Target to = TRY(call.target("toPath", LastLink::Follow));
  const std::string what =
      "Failed to copy " + in_quotes(from.page_path) + " to " + in_quotes(to.page_path) + ": ";
  auto bytes = call.read(from);
  if (!bytes) return fail(what + bytes.error().text);
  if (auto written = call.write(to, *bytes); !written) return fail(what + written.error().text);
  return nullptr;
}

Result<nlohmann::json> stat_entry(const FsCall& call, LastLink last_link) {
  const FsCall::Target target = TRY(call.target("path", last_link));
  std::error_code error;
  // The same Follow or Keep choice goes to target(), so the confined path and the status describe
  // the same entry.
  const fs::file_status status =
      last_link == LastLink::Follow ? fs::status(target.path, error) : fs::symlink_status(target.path, error);
  if (error) return fail(failed("get information about", target.page_path, platform::error_code_text(error)));

  // Size stays 0 for anything but a regular file, such as a directory or a link seen by lstat.
  nlohmann::json size = 0;
  nlohmann::json mtime = nullptr;
  if (fs::is_regular_file(status)) {
    size = fs::file_size(target.path, error);
    if (error)
      return fail(failed("get information about", target.page_path, platform::error_code_text(error)));
  }
  // fs::last_write_time follows links, so for a link seen by lstat, mtime stays null rather than
  // reporting the target's time.
  if (!fs::is_symlink(status)) {
    const auto written = fs::last_write_time(target.path, error);
    if (error)
      return fail(failed("get information about", target.page_path, platform::error_code_text(error)));
    // Milliseconds since the Unix epoch, which is the epoch of system_clock that
    // file_clock::to_sys converts to.
    mtime = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count();
  }
  const fs::perms perms = status.permissions();
  // readonly is true only when no class has write permission: mode 0444 gives true and 0644 gives
  // false.
  const fs::perms write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // mode keeps the permission bits plus setuid, setgid and sticky, so 0644 is answered as the
  // number 420.
  return nlohmann::json{{"isFile", fs::is_regular_file(status)},
                        {"isDirectory", fs::is_directory(status)},
                        {"isSymlink", fs::is_symlink(status)},
                        {"size", size},
                        {"mtime", mtime},
                        {"atime", nullptr},
                        {"birthtime", nullptr},
                        {"readonly", (perms & write_bits) == fs::perms::none},
                        {"mode", static_cast<unsigned>(perms & fs::perms::mask)}};
}

Result<nlohmann::json> stat(const FsCall& call) {
  return stat_entry(call, LastLink::Follow);
}
Result<nlohmann::json> lstat(const FsCall& call) {
  return stat_entry(call, LastLink::Keep);
}

struct Command {
  std::string_view name;
  Result<nlohmann::json> (*run)(const FsCall&);
};

// FsPlugin::call looks the page's command up in this table. A name that is not listed fails as an
// unknown fs command.
constexpr Command commands[] = {
    {"exists", exists},
    {"read_text_file", read_text_file},
    {"read_file", read_file},
    {"write_text_file", write_text_file},
    {"write_file", write_file},
    {"mkdir", mkdir},
    {"read_dir", read_dir},
    {"remove", remove},
    {"rename", rename},
    {"copy_file", copy_file},
    {"stat", stat},
    {"lstat", lstat},
};

}  // namespace

FsPlugin::FsPlugin(DataDirResolver resolve_app_data_dir)
    : resolve_app_data_dir_(std::move(resolve_app_data_dir)) {}

Result<nlohmann::json> FsPlugin::call(std::string_view command, const nlohmann::json& args) const {
  const Command* found = nullptr;
  for (const auto& candidate : commands) {
    if (candidate.name == command) found = &candidate;
  }
  if (found == nullptr) return fail(unknown_command_text("fs", command));

  const CallArgs call_args(command, args);
  // baseDir may be absent (null) or "AppData". Any other value, including one of another type, is
  // refused before the data directory is looked up.
  const nlohmann::json& base_dir = call_args.option("baseDir");
  if (!base_dir.is_null() && base_dir != "AppData")
    return fail("The page may only use the application data directory (baseDir \"AppData\")");

  // The data directory is resolved again on every call and passed through canonical_root. A
  // failure of either step is reported under the same heading.
  auto data_dir = resolve_app_data_dir_();
  if (!data_dir) return fail("Failed to resolve the application data directory: " + data_dir.error().text);
  auto root = canonical_root(*data_dir);
  if (!root) return fail("Failed to resolve the application data directory: " + root.error().text);
  return found->run(FsCall(call_args, std::move(*root)));
}

void FsPlugin::handle(std::string_view command, const nlohmann::json& args, CallCompletion done) {
  complete_guarded(done, [&] { return call(command, args); });
}

}  // namespace orvane::shell::plugins
