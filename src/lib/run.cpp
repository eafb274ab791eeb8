// Start-up of the program: elevation, the window shell with its plugins, the application context and the
// event loop.
#include "lib/run.h"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_lookup.h"
#include "commands/control.h"
#include "config/app_config.h"
#include "lib/dispatcher.h"
#include "log/log.h"
#include "orvane_page_assets.h"
#include "platform/elevation.h"
#include "platform/files_beneath.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "services/dirs.h"
#include "services/output_pump.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/rights_dialog.h"
#include "shell/gtk/window_plugins.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/log_plugin.h"
#include "shell/plugins/os_values.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/updater_plugin.h"

namespace orvane::lib {
namespace {

constexpr std::size_t context_stack_size = std::size_t{8} << 20;

// Ends the process without running static destructors: worker, WebKit and GTK threads may still be
// running, and the log has been closed and every stream flushed.
[[noreturn]] void end_process(int code) {
  // Core output that waits for its write reaches the day's log before the process ends.
  services::flush_output_pumps();
  std::fflush(nullptr);
  std::_Exit(code);
}

// The single-instance hand-over: the later start's arguments and directory are not used.
void focus_main_window(shell::Shell& shell) {
  const std::string label(config::main_window_label);
  if (!shell.has_page_window(label)) return;
  Result<bool> visible = shell.window_is_visible(label);
  if (visible && !*visible) (void)shell.send_window_message(label, shell::WindowMessage::Show);
  (void)shell.send_window_message(label, shell::WindowMessage::SetFocus);
}

// Where the elevated program keeps its single-instance lock and socket: a folder that only the administrator
// may write (the build's ORVANE_INSTANCE_DIR), never the user's runtime folder, which the user could fill
// with links. Builds for automated tests take the folder of each test run, so that runs at the same time
// never hand over to each other.
std::filesystem::path instance_folder() {
#ifdef ORVANE_AUTOMATION
  if (const char* folder = std::getenv("ORVANE_E2E_INSTANCE_DIR"); folder != nullptr && *folder != '\0')
    return folder;
#endif
  return ORVANE_INSTANCE_DIR;
}

// --- the application context, built on its own thread -------------------------------------------------

struct ContextJob {
  std::optional<shell::ShellContext> context;
  std::string error;
};

Result<shell::ShellContext> build_context() {
  const config::AppConfig app_config = config::app_config();
  TRY(config::package_info());
  auto store = std::make_shared<const assets::AssetStore>(assets::embedded::orvane_page_assets());
  shell::ShellContext context;
  context.window = config::main_window();
  context.product_name = std::string(app_config.product_name);
  context.version = std::string(config::version_text);
  context.assets = [store](std::string_view request_path) -> std::optional<shell::ServedAsset> {
    std::optional<assets::ServedAsset> asset = assets::lookup_asset(*store, request_path);
    if (!asset) return std::nullopt;
    return shell::ServedAsset{std::move(asset->bytes), std::string(asset->content_type)};
  };
  // The application's icon at 32 x 32 pixels, the page's own tray icon too.
  if (auto icon = store->get("/icons/32x32.png")) context.window_icon_png = std::move(*icon);
  context.os_values = shell::plugins::os_page_values();
  return context;
}

void* context_thread(void* data) noexcept {
  auto* job = static_cast<ContextJob*>(data);
  try {
    Result<shell::ShellContext> context = build_context();
    if (context) {
      job->context = std::move(*context);
    } else {
      job->error = context.error().text;
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

shell::ShellContext build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, context_stack_size) != 0 ||
      pthread_create(&thread, &attributes, context_thread, &job) != 0) {
    fatal_stop("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("error while creating the generated application context\n", stderr);
    end_process(101);
  }
  return std::move(*job.context);
}

// --- the plugins, in their set-up order -------------------------------------------------------------

void add_plugins(shell::gtk::GtkShell& shell, const App& app, const std::vector<std::string>& args,
                 std::shared_ptr<std::unique_ptr<platform::InstanceListener>> instance) {
  using namespace shell::gtk;
  const config::AppConfig app_config = config::app_config();
  const std::string product(app_config.product_name);

  // 1. The link opener; the page script intercepts the links it gets.
  shell.add_plugin(make_opener_plugin());
  // 2. File access, confined to the data directory.
  shell.add_plugin(std::make_shared<shell::plugins::FsPlugin>(app.resolve_app_data_dir));
  // 3. OS information: values placed in the page at load; the page has no "os" command.
  // 4. Process exit and restart.
  // The running core is not the new image's: it is stopped first, or it would run on unsupervised, and
  // reaped with the web view's processes; what it wrote reaches the day's log before the image goes.
  shell.add_plugin(make_process_plugin(shell, [&app, &shell] {
    (void)commands::stop_vpn(app);
    shell.end_children();
    services::flush_output_pumps();
  }));
  // 5. Notifications.
  shell.add_plugin(make_notification_plugin(product),
                   [product](shell::Shell&) { return set_up_notifications(product); });
  // 6. The updater, with the endpoints and key of the build's configuration.
  std::vector<std::string> endpoints(app_config.updater.endpoints.begin(),
                                     app_config.updater.endpoints.end());
  Result<config::PackageInfo> package = config::package_info();
  if (package) {
    auto spawn = [&shell](std::function<void()> task) { shell.spawn_async(std::move(task)); };
    auto send = [&shell](const nlohmann::json& channel, nlohmann::json message) {
      // A progress channel is an event name that the page listens to.
      if (channel.is_string()) (void)shell.emit_event_json(channel.get<std::string>(), std::move(message));
    };
    shell::plugins::UpdaterSettings settings = shell::plugins::default_updater_settings(
        std::move(endpoints), std::string(app_config.updater.pubkey), package->version);
    // dpkg replaced the running image: the page's restart starts the installed program.
    settings.installed = [&shell](const std::filesystem::path& program) {
      shell.set_restart_program(program);
    };
    shell.add_plugin(std::make_shared<shell::plugins::UpdaterPlugin>(std::move(settings), spawn, send));
  }
  // 7. Single instance: a later start hands over here and ends, before the log is touched.
  shell.add_setup([args, instance](shell::Shell& host) -> Result<void> {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    platform::InstanceHandOver hand_over{args, error ? std::string() : platform::path_text(cwd)};
    shell::Shell* target = &host;
    Result<std::unique_ptr<platform::InstanceListener>> claimed = platform::claim_single_instance(
        instance_folder(), config::identifier, hand_over, [target](platform::InstanceHandOver) {
          target->post_to_main([target] { focus_main_window(*target); });
        });
    if (!claimed) {
      // Neither claimed nor reached: run alone rather than not at all.
      std::fprintf(stderr, "single instance unavailable: %s\n", claimed.error().text.c_str());
      return {};
    }
    if (!*claimed) end_process(0);
    *instance = std::move(*claimed);
    return {};
  });
  // 8. The application log: file, standard output and the page.
  shell.add_plugin(std::make_shared<shell::plugins::LogPlugin>(), [](shell::Shell& host) -> Result<void> {
    const std::filesystem::path dir = TRY(services::resolve_app_log_dir());
    TRY(log::open_app_log(dir));
    shell::Shell* target = &host;
    log::set_page_log_sink([target](std::string_view line, log::Level level) {
      (void)target->emit_event_json("log://log",
                                    {{"message", std::string(line)}, {"level", static_cast<int>(level)}});
    });
    return {};
  });
  // Once the instance is ours no other writer of ours is at work in the data directory: temporary files
  // there are what interrupted writes of an earlier run left, and may hold profile contents. Only the two
  // folders where whole files are written are swept (the settings and runtime configuration beside the
  // profiles folder, the profiles in it); the logs and anything the user keeps there are left alone.
  shell.add_setup([&app](shell::Shell&) -> Result<void> {
    if (Result<std::filesystem::path> dir = app.resolve_app_data_dir(); dir) {
      for (const char* folder : {"", "profiles"}) (void)platform::remove_stale_temporary_files(*dir, folder);
    }
    return {};
  });

  // The shell's own modules, which need no set-up.
  shell.add_plugin(std::make_shared<shell::plugins::PathPlugin>(app.resolve_app_data_dir));
  shell.add_plugin(make_app_plugin(
      shell, AppIdentity{product, std::string(config::version_text), std::string(config::identifier),
                         app_config.bundle_type ? std::optional<std::string>(*app_config.bundle_type)
                                                : std::nullopt}));
  shell.add_plugin(make_window_plugin(shell));
  shell.add_plugin(make_event_plugin(shell));
  std::shared_ptr<MenuStore> menus = make_menu_store(shell);
  shell.add_plugin(make_menu_plugin(menus));
  shell.add_plugin(make_tray_plugin(shell, menus));
}

// Ending the program from outside (a session's end, kill, Ctrl+C in a terminal) does what the tray's
// "Закрыть" does: the core is stopped, then the program ends with code 0. GLib delivers the signal as a
// main-loop event, so the stop runs there and not inside a signal handler.
void stop_on_termination_signals(shell::gtk::GtkShell& shell, const App& app) {
  struct Target {
    shell::gtk::GtkShell* shell;
    const App* app;
  };
  // Kept for the life of the process, like the shell and the application handle.
  auto* target = new Target{&shell, &app};
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* to = static_cast<Target*>(data);
          (void)commands::stop_vpn(*to->app);  // "Not running" is as good as stopped
          to->shell->exit(0);
          return G_SOURCE_CONTINUE;
        },
        target);
  }
}

}  // namespace

void fatal_stop(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  end_process(101);
}

void run(std::span<char* const> argv) {
  std::vector<std::string> full_argv;
  for (char* const arg : argv) full_argv.emplace_back(arg != nullptr ? arg : "");
  // The arguments after the program's own name.
  const std::vector<std::string> args(full_argv.begin() + (full_argv.empty() ? 0 : 1), full_argv.end());
  if (!platform::is_elevated()) {
    Result<std::filesystem::path> program = platform::running_executable_path();
    if (!program) fatal_stop("where am I?: " + program.error().text);
    // The installed program has a polkit action of its own, which names it in the prompt.
    const bool installed = *program == std::filesystem::path(config::installed_program);
    // The launcher's own exit code never reflects the elevated process, nor a refused prompt; but a start
    // that could not ask anyone says so rather than ending without a word.
    const platform::ElevationOutcome outcome = platform::relaunch_elevated(*program, args, installed);
    if (!outcome.asked) shell::gtk::show_rights_needed_dialog();
    end_process(0);
  }

  // Standard output and error may be pipes whose reader is gone (a closed terminal, the launcher that
  // relayed pkexec's messages ended on its own): a write there must fail, not end the program and leave
  // the core without its supervisor. Children start with every signal at its default again.
  std::signal(SIGPIPE, SIG_IGN);

  // Lives until the process ends: threads and posted tasks refer to it.
  auto* shell = new shell::gtk::GtkShell(shell::gtk::GtkShell::Options{full_argv});
  auto* app = new App;
  app->resolve_app_data_dir = services::resolve_app_data_dir;
  app->emit_event = [shell](std::string_view name, std::optional<std::string_view> text) -> Result<void> {
    try {
      return text ? shell->emit_event_text(name, *text) : shell->emit_event_null(name);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  };
  app->emit_log_lines = [shell](std::string_view lines) { return shell->emit_log_lines(lines); };
  app->spawn_async = [shell](std::function<void()> task) { shell->spawn_async(std::move(task)); };

  auto instance = std::make_shared<std::unique_ptr<platform::InstanceListener>>();
  add_plugins(*shell, *app, args, instance);
  stop_on_termination_signals(*shell, *app);
  shell->bridge().set_command_handler([app](shell::PageCall call, shell::AnswerSink answer) {
    CommandCall command{call.cmd, call.bytes
                                      ? std::variant<JsonPayload, BytesPayload>(BytesPayload{call.payload})
                                      : std::variant<JsonPayload, BytesPayload>(JsonPayload{call.payload})};
    const bool handled = dispatch_command(*app, std::move(command), [answer](CommandResult result) {
      answer(shell::PageAnswer{result.success, std::move(result.json)});
    });
    if (!handled) answer(shell::reject_with(command_not_found_text(call.cmd)));
  });

  shell::ShellContext context = build_context_on_large_stack();
  Result<int> code = shell->run(std::move(context));
  if (!code) fatal_stop("error while running the application: " + code.error().text);
  log::close_app_log();
  end_process(*code);
}

}  // namespace orvane::lib
