// Small yes-or-no queries: administrator rights, development build, first run.
#pragma once

#include "base/error.h"
#include "services/app.h"

namespace orvane::commands {

// Whether the process runs elevated, asked anew on every call.
bool is_adm();

// Always false: no build of the program is a development build for the page.
bool is_dev();

// True once per data directory: when the marker "first_run_done" is missing, writes it (with "ok") and
// answers true; when anything stands under that name, answers false. Fails with the system's error text
// alone when the directory can't be created or the marker can't be written.
Result<bool> is_first_run(const App& app);

}  // namespace orvane::commands
