// The window shell on Linux: GTK 3 windows with a WebKitGTK web view serving the page from the asset store.
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include "log/log.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "shell/events.h"
#include "shell/gtk/gtk_util.h"
#include "shell/page_script.h"

namespace orvane::shell::gtk {
namespace {

constexpr std::string_view close_requested_event = "window://close-requested";

// Software GL is all these machines have: with accelerated compositing off the process tree needs about
// 50 MB less (the web process drops from about 155 to 105 MB) and the window shows as fast (bench/shell).
// WebDriver's screenshots wait for a compositing update that never comes with compositing off, so the test
// build for automation keeps WebKit's default, unless it is built to measure the shipped drawing.
#if defined(ORVANE_AUTOMATION) && !defined(ORVANE_SHIPPED_COMPOSITING)
constexpr WebKitHardwareAccelerationPolicy acceleration_policy =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
#else
constexpr WebKitHardwareAccelerationPolicy acceleration_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
#endif

// The page runs at most one batch of log lines per frame (about 60 a second).
constexpr gint64 log_frame_us = 16'000;

void log_debug(std::string_view message) {
  log::emit_log_record(log::Level::Debug, shell_log_target, message);
}

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  guarded("posted task", [&] { (*task)(); });
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(page_origin) && (uri.size() == page_origin.size() || uri[page_origin.size()] == '/');
}

// The window's page is an application path; "index.html" is the document served for "/", and the page's
// router expects to start there.
std::string entry_path(std::string_view url) {
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url == "index.html") return "/";
  return "/" + std::string(url);
}

}  // namespace

struct GtkShell::Gtk {
  GtkShell& shell;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Counts page loads, so that an answer meant for a page that has gone is not handed to its successor.
  std::uint64_t page_generation = 0;
  bool running = false;
  int exit_code = 0;
  bool exit_requested = false;
  bool closing = false;
  gboolean system_prefers_dark = FALSE;

  explicit Gtk(GtkShell& owner) : shell(owner) {}

  // --- the page's files -------------------------------------------------------------------------------

  static void respond(WebKitURISchemeRequest* request, std::vector<std::uint8_t> body,
                      const std::string& type, int status) {
    auto* owner = new std::vector<std::uint8_t>(std::move(body));
    const gsize size = owner->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owner->data(), size, [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
        owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    bool ours = false;
    std::optional<ServedAsset> asset;
    guarded("asset request", [&] {
      // Only our own page may read the application's files.
      ours = webkit_uri_scheme_request_get_web_view(request) == self->view;
      if (!ours) return;
      const char* path = webkit_uri_scheme_request_get_path(request);
      if (self->shell.context_.assets) asset = self->shell.context_.assets(path != nullptr ? path : "/");
    });
    // Every request ends here in a response or an error, so the page never waits on one.
    if (!ours) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not served to this page: %s",
                                  webkit_uri_scheme_request_get_uri(request));
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // Not even the index document could be had (a damaged table): an empty answer with status 500.
    if (!asset) {
      respond(request, {}, "text/plain", 500);
      return;
    }
    respond(request, std::move(asset->bytes), asset->content_type, 200);
  }

  // --- the bridge -------------------------------------------------------------------------------------

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    guarded("page message", [&] {
      JSCValue* value = webkit_javascript_result_get_js_value(result);
      if (value == nullptr || !jsc_value_is_string(value) || self->view == nullptr) return;
      GCharPtr text(jsc_value_to_string(value));
      const char* uri = webkit_web_view_get_uri(self->view);
      Caller caller;
      caller.window_label = std::string(self->shell.context_.window.label);
      caller.webview_label = caller.window_label;
      caller.origin = uri != nullptr && is_page_uri(uri) ? config::Origin::Local : config::Origin::Remote;
      const std::uint64_t generation = self->page_generation;
      GtkShell* shell = &self->shell;
      Result<PageCall> call = parse_page_message(text.get());
      if (!call) {
        log_debug("dropped a page message: " + call.error().text);
        return;
      }
      const std::uint64_t id = call->id;
      AnswerSink answer = [shell, generation, id](PageAnswer page_answer) {
        std::string script = answer_script(id, page_answer.ok, page_answer.json);
        shell->post_to_main([shell, generation, script = std::move(script)] {
          if (shell->gtk_->page_generation == generation) shell->evaluate_in_pages_impl(script);
        });
      };
      self->shell.bridge().route(std::move(*call), caller, std::move(answer));
    });
  }

  // --- the core's output -----------------------------------------------------------------------------

  // When the last batch of log lines went to the page, on the monotonic clock in microseconds.
  std::atomic<gint64> last_log_batch_us{0};

  // The batch as the arguments of the page's delivery function: the lines joined by line feeds, which
  // no line holds. The page takes strings, numbers and dictionaries only, and a string must be UTF-8,
  // which the lines are when they reach the feed; the check stays all the same.
  static GVariant* batch_arguments(const std::vector<std::string>& batch) {
    std::string lines;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) lines.push_back('\n');
      lines += batch[i];
    }
    GCharPtr valid(g_utf8_validate_len(lines.data(), static_cast<gsize>(lines.size()), nullptr)
                       ? nullptr
                       : g_utf8_make_valid(lines.data(), static_cast<gssize>(lines.size())));
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event",
                          g_variant_new_string(std::string(log_event_name).c_str()));
    g_variant_builder_add(&arguments, "{sv}", "lines",
                          g_variant_new_string(valid ? valid.get() : lines.c_str()));
    return g_variant_builder_end(&arguments);
  }

  static gboolean deliver_log_batch(gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    bool taken = false;
    bool under_way = false;
    guarded("log lines", [&] {
      std::vector<std::string> batch = self->shell.log_feed().take();
      taken = !batch.empty();
      if (!taken) return;  // the feed is idle again
      self->last_log_batch_us = g_get_monotonic_time();
      if (self->view == nullptr) return;
      // One function whose text never changes, with the lines as its arguments: the page compiles it
      // once, where a script of its own for each batch would be compiled and kept anew. The page's run
      // of the batch, reported to the callback, lets the next one go: a page that falls behind gets
      // fewer, larger batches instead of a growing queue of them.
      webkit_web_view_call_async_javascript_function(
          self->view, event_batch_function.data(), static_cast<gssize>(event_batch_function.size()),
          batch_arguments(batch), nullptr, nullptr, nullptr, on_log_batch_run, self);
      under_way = true;
    });
    // A batch that went nowhere (the page is gone) is done with at once.
    if (taken && !under_way) self->log_batch_done();
    return G_SOURCE_REMOVE;
  }

  static void on_log_batch_run(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
      g_object_unref(value);
    if (error != nullptr) g_error_free(error);
    static_cast<Gtk*>(data)->log_batch_done();
  }

  void log_batch_done() {
    if (shell.log_feed().delivered()) shell.schedule_log_delivery();
  }

  // --- the web view -----------------------------------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    bool refuse = false;
    guarded("navigation policy", [&] {
      // New windows never open; links meant for the browser were handed to the opener by the page script.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        refuse = true;
        return;
      }
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The web view holds the application's own page only: a page from elsewhere would get its bridge.
      const std::string_view target = uri != nullptr ? uri : "";
      if (is_page_uri(target) || target.starts_with("about:")) return;
      refuse = true;
      log_debug("refused a navigation away from the application's page: " + std::string(target));
    });
    if (!refuse) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    guarded("web view close", [&] {
      self->closing = true;
      if (self->window != nullptr) gtk_widget_destroy(self->window);
    });
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new page: its predecessor's pending calls and listeners are gone with it.
    ++self->page_generation;
    guarded("page load", [&] {
      self->shell.listeners().clear();
      self->shell.log_feed().clear();
    });
  }

  WebKitWebView* create_view(bool controlled_by_automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = page_bridge_script(shell.context_.os_values);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string signal = "script-message-received::" + std::string(message_handler_name);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content,
                                                                std::string(message_handler_name).c_str());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* created = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings", settings,
        "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    const config::WindowConfig& config = shell.context_.window;
    gtk_widget_set_size_request(GTK_WIDGET(created), static_cast<int>(config.width),
                                static_cast<int>(config.height));
    g_signal_connect(created, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(created, "create", G_CALLBACK(on_create), this);
    g_signal_connect(created, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(created, "load-changed", G_CALLBACK(on_load_changed), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(created));
    gtk_widget_show(GTK_WIDGET(created));
    view = created;
    webkit_web_view_load_uri(view, page_uri(entry_path(config.url)).c_str());
    return view;
  }

  // --- the window -------------------------------------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    bool keep_open = false;
    guarded("close request", [&] {
      // While the page listens, the close is its decision: it hides the window or ends the program, and
      // closes the window itself when it lets the close happen.
      if (self->closing || !self->shell.listeners().has_listeners(close_requested_event)) return;
      keep_open = true;
      (void)self->shell.emit_event_json(close_requested_event,
                                        {{"label", std::string(self->shell.context_.window.label)}});
    });
    return keep_open ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    self->window = nullptr;
    self->view = nullptr;
    // The main window was the last one: the application ends with it.
    self->shell.exit(0);
  }

  void set_default_icon() {
    if (GdkPixbuf* pixbuf = pixbuf_from_png(shell.context_.window_icon_png)) {
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }

  void create_window(bool wait_for_automation) {
    const config::WindowConfig& config = shell.context_.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
    // A window that can't be resized also can't be maximized; the page fixes the web view's size.
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), config.focus ? TRUE : FALSE);
    if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    if (!wait_for_automation) create_view(false);
    if (config.visible) gtk_widget_show(window);
  }

#ifdef ORVANE_AUTOMATION
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    WebKitWebView* result = self->view;
    guarded("automation web view", [&] {
      if (self->view == nullptr && self->window != nullptr) result = self->create_view(true);
    });
    return result;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Gtk*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->shell.context_.product_name.c_str());
    webkit_application_info_set_version(info, 0, 11, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }
#endif

  Result<void> build() {
    context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark,
                 nullptr);
    set_default_icon();
    bool wait_for_automation = false;
#ifdef ORVANE_AUTOMATION
    // Started by the WebDriver service: the web view is made when the automation session asks for it,
    // since only a view created as controlled by automation can be driven.
    const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
    wait_for_automation = inspector != nullptr && *inspector != '\0';
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
    create_window(wait_for_automation);
    return {};
  }
};

GtkShell::GtkShell(Options options)
    : Shell(4), gtk_(std::make_unique<Gtk>(*this)), options_(std::move(options)) {}

GtkShell::~GtkShell() {
  if (gtk_ && gtk_->context != nullptr) g_object_unref(gtk_->context);
}

std::string GtkShell::page_uri(std::string_view path) {
  std::string uri(page_origin);
  if (!path.starts_with('/')) uri += '/';
  uri += path;
  return uri;
}

void GtkShell::post_to_main(std::function<void()> task) noexcept {
  try {
    auto* posted = new std::function<void()>(std::move(task));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
  } catch (...) {
    // Out of memory: the task is lost, as a failed write to a full disk would lose a log line.
  }
}

bool GtkShell::has_page_window(std::string_view label) {
  return label == context_.window.label && gtk_->window != nullptr;
}

GtkWidget* GtkShell::window_widget(std::string_view label) {
  return has_page_window(label) ? gtk_->window : nullptr;
}

Result<bool> GtkShell::window_is_visible(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  return gtk_widget_get_visible(window) == TRUE;
}

Result<void> GtkShell::send_window_message(std::string_view label, WindowMessage message) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  switch (message) {
    case WindowMessage::Show:
      gtk_widget_show(window);
      gtk_window_deiconify(GTK_WINDOW(window));
      break;
    case WindowMessage::SetFocus:
      gtk_window_present_with_time(GTK_WINDOW(window), GDK_CURRENT_TIME);
      break;
  }
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  gtk_widget_hide(window);
  return {};
}

Result<void> GtkShell::close_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (window == nullptr) return fail("window not found");
  gtk_->closing = true;
  gtk_widget_destroy(window);
  return {};
}

void GtkShell::set_theme(std::optional<Theme> theme) {
  const gboolean dark = theme ? (*theme == Theme::Dark ? TRUE : FALSE) : gtk_->system_prefers_dark;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

void GtkShell::exit(int code) {
  gtk_->exit_code = code;
  gtk_->exit_requested = true;
  if (gtk_->running) gtk_main_quit();
}

void GtkShell::set_restart_program(std::filesystem::path program) {
  std::lock_guard lock(restart_mutex_);
  restart_program_ = std::move(program);
}

Error GtkShell::restart() {
  Result<std::filesystem::path> program = [this]() -> Result<std::filesystem::path> {
    std::lock_guard lock(restart_mutex_);
    if (restart_program_) return *restart_program_;
    return platform::running_executable_path();
  }();
  if (!program) return program.error();
  const std::string path = program->string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::size_t i = 1; i < options_.argv.size(); ++i) argv.push_back(options_.argv[i].data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // Our descriptors are close-on-exec, so the single-instance claim ends with this image and the new one
  // takes it over.
  ::execv(path.c_str(), argv.data());
  return platform::last_os_error();
}

Result<int> GtkShell::run_impl(ShellContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  context_ = std::move(context);
  if (Result<void> built = gtk_->build(); !built) return std::unexpected(built.error());
  if (!gtk_->exit_requested) {
    gtk_->running = true;
    gtk_main();
    gtk_->running = false;
  }
  return gtk_->exit_code;
}

void GtkShell::schedule_log_delivery() noexcept {
  const gint64 due = gtk_->last_log_batch_us.load() + log_frame_us;
  const gint64 now = g_get_monotonic_time();
  const guint delay_ms = due > now ? static_cast<guint>((due - now + 999) / 1000) : 0;
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, Gtk::deliver_log_batch, gtk_.get(), nullptr);
}

void GtkShell::evaluate_in_pages_impl(const std::string& script) {
  if (gtk_->view == nullptr) return;
  webkit_web_view_evaluate_javascript(gtk_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvane::shell::gtk
