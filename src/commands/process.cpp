// The running programs, one entry per executable file name.
#include "commands/process.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_set>

#include "json/writer.h"
#include "platform/paths.h"

namespace orvane::commands {
namespace {

// The last component of an executable path, by the platform's own path rules (both separators count on
// Windows); empty when there is none.
std::string file_name_of(std::string_view path) {
  return platform::path_text(platform::path_from_text(path).filename());
}

}  // namespace

std::string serialize_process_info(const ProcessInfo& info) {
  // Built by hand: the JSON value type sorts members by key, and the page expects pid, name, exe.
  std::string out = "{\"pid\":";
  out += std::to_string(info.pid);
  out += ",\"name\":";
  out += json::write_compact(nlohmann::json(info.name));
  out += ",\"exe\":";
  out += json::write_compact(nlohmann::json(info.exe));
  out += '}';
  return out;
}

std::vector<ProcessInfo> process_infos(const std::vector<platform::ProcessEntry>& table) {
  std::vector<ProcessInfo> infos;
  std::unordered_set<std::string> seen;
  for (const platform::ProcessEntry& process : table) {
    if (process.name == "System") continue;
    if (!process.exe_path) continue;
    // Nothing to show in the picker and nothing a rule could name (Linux: a program that blanked its
    // kernel name and whose executable is withheld).
    if (process.name.empty()) continue;
    std::string exe = file_name_of(*process.exe_path);
    // The first process met with a file name speaks for every later one of that name.
    if (!seen.insert(exe).second) continue;
    infos.push_back(ProcessInfo{process.pid, process.name, std::move(exe)});
  }
  return infos;
}

std::vector<ProcessInfo> list_processes() {
  return process_infos(platform::snapshot_processes());
}

}  // namespace orvane::commands
