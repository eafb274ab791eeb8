// The profile names found in the data directory's "profiles".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "services/app.h"

namespace orvane::commands {

// Names of the entries of "profiles" that end in ".json" (exact case), with every trailing ".json"
// removed, in the order the system lists them; directories count like files. Fails with "Failed to list
// profiles: " and the system's text when the directory can't be opened, and with an entry's error text
// alone when one entry can't be read.
Result<std::vector<std::string>> list_profiles(const App& app);

}  // namespace orvane::commands
