// The process plugin: the program's exit and its restart, each once the page has its answer.
#include "shell/gtk/window_plugins.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "log/log.h"
#include "shell/gtk/gtk_util.h"
#include "shell/gtk/table_plugin.h"

namespace orvane::shell::gtk {
namespace {

using plugins::CallArgs;
using Json = nlohmann::json;

// A missing or null "code" exits with 0; only an integer that fits in an int is taken, so
// 3000000000 (above 2147483647), 1.5 or "1" fails with a type error that names i32.
Result<int> read_exit_code(const CallArgs& args) {
  const Json& code = args.raw("code");
  if (code.is_null()) return 0;
  if (code.is_number_integer() && code.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
      code.get<std::int64_t>() <= std::numeric_limits<int>::max())
    return static_cast<int>(code.get<std::int64_t>());
  return fail(args.type_error_text("code", code, "i32"));
}

}  // namespace

// Both commands answer null at once and leave their work to a task posted to the main loop, so
// neither ends or replaces the process inside the call that must still be answered.
std::shared_ptr<HostPlugin> make_process_plugin(GtkShell& shell, std::function<void()> before_restart) {
  auto exit_program = [&shell](const CallArgs& args) -> Result<Json> {
    const int code = TRY(read_exit_code(args));
    // The answer goes out first; the loop ends on the next turn.
    shell.post_to_main([&shell, code] { shell.exit(code); });
    return Json(nullptr);
  };
  auto restart_program = [&shell, before_restart](const CallArgs&) -> Result<Json> {
    shell.post_to_main([&shell, before_restart] {
      if (before_restart) before_restart();
      // restart() returns only when execv fails, since a successful exec replaces this image, so
      // the error line below is written only for a failed restart, after before_restart has
      // already run.
      const Error error = shell.restart();
      log::emit_log_record(log::Level::Error, shell_log_target, "restart failed: " + error.text);
    });
    return Json(nullptr);
  };
  return std::make_shared<TablePlugin>("process", std::map<std::string, TablePlugin::Body, std::less<>>{
                                                      {"exit", exit_program}, {"restart", restart_program}});
}

}  // namespace orvane::shell::gtk
