// The profile names found in the data directory's "profiles".
#include "commands/profiles.h"

#include <string_view>

#include "platform/files.h"
#include "platform/paths.h"
#include "services/dirs.h"

namespace orvane::commands {

Result<std::vector<std::string>> list_profiles(const App& app) {
  auto entries = platform::list_directory(TRY(services::app_dir(app)) / "profiles");
  if (!entries) return fail("Failed to list profiles: " + entries.error().text);

  constexpr std::string_view suffix = ".json";
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : *entries) {
    // One unreadable entry spoils the whole answer: a partial list would look complete to the page.
    std::string name = platform::path_text(TRY(entry));
    if (!name.ends_with(suffix)) continue;
    while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace orvane::commands
