// The window shell on Linux: GTK 3 windows with a WebKitGTK web view, the page served from the asset store
// through the "orvane" URI scheme, and the page bridge over a script message handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/shell.h"

using GtkWidget = struct _GtkWidget;
using WebKitWebView = struct _WebKitWebView;

namespace orvane::shell::gtk {

// The scheme and host the page is served from; a page elsewhere gets no grant.
inline constexpr std::string_view page_scheme = "orvane";
inline constexpr std::string_view page_origin = "orvane://localhost";

// The window theme the page may set; none follows the system.
enum class Theme { Light, Dark };

class GtkShell final : public Shell {
 public:
  struct Options {
    // The program and its arguments, for a restart.
    std::vector<std::string> argv;
  };

  explicit GtkShell(Options options);
  ~GtkShell() override;

  void post_to_main(std::function<void()> task) noexcept override;
  bool has_page_window(std::string_view label) override;
  Result<bool> window_is_visible(std::string_view label) override;
  Result<void> send_window_message(std::string_view label, WindowMessage message) override;
  void exit(int code) override;

  // For the window-bound plugins, on the main thread.
  GtkWidget* window_widget(std::string_view label);
  Result<void> hide_window(std::string_view label);
  // Closes the window without asking the page again.
  Result<void> close_window(std::string_view label);
  void set_theme(std::optional<Theme> theme);
  // Starts the program anew in this process, with the same arguments and no descriptor but the standard
  // three. Answers only on failure.
  Error restart();
  // Ends every child process of ours (the web view's processes, a stopped core) and reaps it, so that none
  // is left over, or left a zombie, when the restart replaces this image. Main thread, before restart().
  void end_children();
  // The program that a restart starts in place of the running one: an update installed it there and
  // replaced the running image. Any thread.
  void set_restart_program(std::filesystem::path program);
  const ShellContext& context() const { return context_; }

  // The URI of a request path of the page ("/" → "orvane://localhost/").
  static std::string page_uri(std::string_view path);

 protected:
  Result<int> run_impl(ShellContext context) override;
  void evaluate_in_pages_impl(const std::string& script) override;
  void schedule_log_delivery() noexcept override;

 private:
  struct Gtk;
  std::unique_ptr<Gtk> gtk_;
  Options options_;
  std::mutex restart_mutex_;
  std::optional<std::filesystem::path> restart_program_;
  ShellContext context_;
};

}  // namespace orvane::shell::gtk
