// Calls of the page's functions in a real web view on a private X server: the page gets the arguments,
// and the arguments are freed once the call is made, however many calls there are.
#include "shell/gtk/page_function.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The libraries under the web view keep a few caches to the end of the program (fonts, the script
// engine's, a session bus connection that now and then is still being set up when the program ends),
// which the leak checker would report; leaks of ours stay reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libdbus-1.so\n";
}

namespace orvane::shell::gtk {
namespace {

using namespace std::chrono_literals;

// An X server of the test's own, stopped with the test program.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Xvfb picks a free display and writes its number to the descriptor it is given.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], display_fd);
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(display_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (!spawned) pid_ = -1;
    char buffer[16];
    for (ssize_t n; spawned && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      number_.append(buffer, static_cast<std::size_t>(n));
      if (number_.ends_with('\n')) break;
    }
    ::close(fds[0]);
    while (!number_.empty() && number_.back() == '\n') number_.pop_back();
  }
  ~PrivateDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // ":N", or empty when no server could be had.
  std::string name() const { return number_.empty() ? std::string() : ":" + number_; }

 private:
  // Far above the descriptors in use, so that the pipe's own never stand on it.
  static constexpr int display_fd = 100;
  pid_t pid_ = -1;
  std::string number_;
};

// Runs the main loop until `done` holds or `limit` has passed; whether it held.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Arguments whose bytes tell when the last reference to them is gone.
GVariant* watched_arguments(GVariant* value, int* freed) {
  g_variant_ref_sink(value);
  GBytes* serialised = g_variant_get_data_as_bytes(value);
  gsize size = 0;
  const void* data = g_bytes_get_data(serialised, &size);
  struct Copy {
    std::string bytes;
    int* freed;
  };
  auto* copy = new Copy{std::string(static_cast<const char*>(data), size), freed};
  GBytes* watched = g_bytes_new_with_free_func(
      copy->bytes.data(), copy->bytes.size(),
      [](gpointer p) {
        auto* owner = static_cast<Copy*>(p);
        ++*owner->freed;
        delete owner;
      },
      copy);
  GVariant* result = g_variant_new_from_bytes(g_variant_get_type(value), watched, TRUE);
  g_bytes_unref(watched);
  g_bytes_unref(serialised);
  g_variant_unref(value);
  return result;  // floating, as the shell's own arguments are
}

class PageFunctionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new PrivateDisplay;
    ASSERT_FALSE(display_->name().empty()) << "no X server (Xvfb) could be started";
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    bool loaded = false;
    const gulong handler = g_signal_connect(
        view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
        }),
        &loaded);
    webkit_web_view_load_html(view_, "<html><body></body></html>", "about:blank");
    ASSERT_TRUE(spin_until([&] { return loaded; })) << "the page did not load";
    g_signal_handler_disconnect(view_, handler);
  }
  void TearDown() override {
    if (view_ != nullptr) gtk_widget_destroy(GTK_WIDGET(view_));
    g_clear_object(&view_);
  }

  struct Call {
    bool done = false;
    std::string answer;
  };

  static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
      char* text = jsc_value_to_string(value);
      call->answer = text != nullptr ? text : "";
      g_free(text);
      g_object_unref(value);
    }
    if (error != nullptr) {
      call->answer = std::string("error: ") + error->message;
      g_error_free(error);
    }
    call->done = true;
  }

  static PrivateDisplay* display_;
  WebKitWebView* view_ = nullptr;
};

PrivateDisplay* PageFunctionTest::display_ = nullptr;

TEST_F(PageFunctionTest, ThePageGetsTheLinesAndEveryBatchIsFreed) {
  constexpr int batches = 20;
  int freed = 0;
  std::vector<Call> calls(batches);
  for (int i = 0; i < batches; ++i) {
    const std::vector<std::string> batch = {"line " + std::to_string(i), "bad \xff byte", ""};
    call_page_function(view_, "return event + '|' + lines;",
                       watched_arguments(log_batch_arguments("log", batch), &freed), on_done, &calls[i]);
  }
  ASSERT_TRUE(spin_until([&] {
    for (const Call& call : calls) {
      if (!call.done) return false;
    }
    return true;
  })) << "the page did not run every call";
  for (int i = 0; i < batches; ++i) {
    EXPECT_EQ(calls[i].answer, "log|line " + std::to_string(i) + "\nbad \xef\xbf\xbd byte\n");
  }
  // Nothing of a batch stays once its call is made: a floating value handed to WebKit as it is would.
  EXPECT_TRUE(spin_until([&] { return freed == batches; }, 10s))
      << freed << " of " << batches << " batches freed";
}

}  // namespace
}  // namespace orvane::shell::gtk
