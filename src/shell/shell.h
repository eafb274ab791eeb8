// The window shell as the rest of the program sees it: plugin set-up, the page bridge, events to the page,
// the page windows, the worker pool and the end of the process; and for its implementations, the answers
// to the page's calls and the core's lines on their way to the page. gtk/ holds the Linux implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/worker_pool.h"
#include "config/app_config.h"
#include "shell/bridge.h"
#include "shell/listeners.h"
#include "shell/log_feed.h"

namespace orvane::shell {

// One file of the page as the shell serves it.
struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Answers a request path ("/", "/settings/update", "/_app/x.js") with the file to serve, or none.
using AssetSource = std::function<std::optional<ServedAsset>(std::string_view request_path)>;

// What the shell needs to build the application: the one window and the page it shows.
struct ShellContext {
  config::WindowConfig window;
  std::string product_name;
  std::string version;
  AssetSource assets;
  // The default window icon as encoded PNG bytes; empty for none.
  std::vector<std::uint8_t> window_icon_png;
  // The OS values placed in the page at load (window.__ORVANE_OS__).
  nlohmann::json os_values = nlohmann::json::object();
};

enum class WindowMessage { Show, SetFocus };

class Shell;

// A plugin's set-up, run in registration order when the application is built, before the windows exist.
// A failure stops the build.
using SetupStep = std::function<Result<void>(Shell&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Bridge& bridge() { return bridge_; }

  // Appends one plugin: its page commands (when it has any) and its set-up step (when it has one).
  void add_plugin(std::shared_ptr<HostPlugin> plugin, SetupStep setup = {});
  void add_setup(SetupStep setup);

  // Builds the application from the context (set-up steps in order, then the main window) and runs the
  // event loop on the calling thread until the application exits. Answers the exit code; a failure to
  // build or run comes back as an error.
  Result<int> run(ShellContext context);

  // Sends an event with the payload null, a JSON string, or any JSON value to every page listener of
  // that name. Safe from any thread; fails only for an invalid event name.
  Result<void> emit_event_null(std::string_view name);
  Result<void> emit_event_text(std::string_view name, std::string_view text);
  Result<void> emit_event_json(std::string_view name, nlohmann::json payload);

  // Hands lines of core output (whole lines, each ended by a line feed) to the page's "log" listeners:
  // one "log" event per line, many events per script, at most one script per frame; while the page is
  // behind, only the newest lines wait (LogFeed). Nothing is kept while no page listens. Safe from any
  // thread; never fails.
  Result<void> emit_log_lines(std::string_view lines);

  // The events the page listens to, as it registered them with "plugin:event|listen".
  ListenerRegistry& listeners() { return listeners_; }

  // Runs `task` on the main loop; safe from any thread. Tasks posted before the loop runs wait for it.
  virtual void post_to_main(std::function<void()> task) noexcept = 0;

  // Runs `task` on the worker pool and returns at once.
  void spawn_async(std::function<void()> task) noexcept { workers_.submit(std::move(task)); }

  // Page windows, by label. On the main thread.
  virtual bool has_page_window(std::string_view label) = 0;
  virtual Result<bool> window_is_visible(std::string_view label) = 0;
  virtual Result<void> send_window_message(std::string_view label, WindowMessage message) = 0;

  // Ends the event loop; run() then answers `code`. On the main thread.
  virtual void exit(int code) = 0;

 protected:
  explicit Shell(std::size_t worker_threads) : workers_(worker_threads) {}

  // Creates the windows and runs the loop; the set-up steps have run.
  virtual Result<int> run_impl(ShellContext context) = 0;
  // Evaluates `script` in every page. On the main thread.
  virtual void evaluate_in_pages_impl(const std::string& script) = 0;
  // Arranges for the lines waiting in log_feed() to be taken and delivered on the main loop after
  // log_feed().delivery_delay(); the implementation reports the page's run of each batch with
  // log_feed().delivered(). Safe from any thread.
  virtual void schedule_log_delivery() noexcept = 0;

  LogFeed& log_feed() { return log_feed_; }

  // A new page has committed: the listeners and waiting lines of the page before went with it, and the
  // answers still owed to it are dropped. On the main thread.
  void begin_page();
  // Where the answer to call `id` of the current page goes: the script that settles the call, run in the
  // page on the main loop unless another page has committed since. On the main thread; the sink from any.
  AnswerSink page_answer_sink(std::uint64_t id);

 private:
  Bridge bridge_;
  ListenerRegistry listeners_;
  LogFeed log_feed_;
  std::vector<SetupStep> setups_;
  WorkerPool workers_;
  // Counts page loads, so that an answer meant for a page that has gone is not handed to its successor.
  // On the main thread.
  std::uint64_t page_generation_ = 0;
};

}  // namespace orvane::shell
