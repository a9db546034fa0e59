// The desktop window end to end: the shell with the embedded page runs in a child process
// with the real dispatcher; a script of the test reports what the page shows through the
// bridge ("report"), into `dir`/report.json; the test waits for that file and reads it.
// A test that includes this also includes <gtk/gtk.h> itself: the unity build keeps such files
// alone (CMakeLists.txt), and it sees only a file's own includes.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/dispatch.h"
#include "app/setup.h"
#include "desktop/app_config.h"
#include "desktop/embedded_assets.h"
#include "desktop/shell.h"
#include "runtime/state.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

namespace vorda::testing {

// The web view of the shell's window (called in the child).
inline WebKitWebView* main_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

// The child's first steps: away from the test runner, its errors into `dir`/shell.err, its
// windows on `display`.
inline void enter_window_child(const std::string& display, const std::filesystem::path& dir) {
  detach_from_test();
  FILE* log = std::freopen((dir / "shell.err").c_str(), "w", stderr);
  (void)log;
  ::setenv("DISPLAY", display.c_str(), 1);
}

// The child's app, set up as the window's start sets it up (after the environment the test
// gives it). The child ends (exit 3) when that fails, the error in shell.err.
inline std::shared_ptr<runtime::App> set_up_child_app() {
  auto app = runtime::App::create(nullptr);
  if (auto ok = app::setup_headless(*app); !ok.ok()) {
    std::fprintf(stderr, "setup failed: %s\n", ok.error().c_str());
    ::_exit(3);
  }
  return app;
}

// Runs `script` (which outlives the window) in the page each time the page has loaded.
inline Status evaluate_when_loaded(const char* script) {
  WebKitWebView* view = main_view();
  if (!view) return vorda::err("no web view in the window");
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer text) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(v, static_cast<const char*>(text), -1, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr);
                   }),
                   const_cast<char*>(script));
  return {};
}

// A test's own commands, answered before the app's: true when `name` is one of them.
using OwnCommands = std::function<bool(const std::string& name, const desktop::CommandReply& reply)>;

// Runs the shell with the embedded page until the parent ends it. "report" writes its
// arguments whole to `dir`/report.json; `own` answers the test's commands; the app the rest.
// The page's storage is `dir`/webdata.
[[noreturn]] inline void run_window_child(std::shared_ptr<runtime::App> app, const std::filesystem::path& dir,
                                          std::function<Status(desktop::ShellHandle&)> setup, OwnCommands own = {}) {
  const auto report = dir / "report.json";
  desktop::ShellHooks hooks;
  hooks.setup = std::move(setup);
  hooks.dispatch = [app, report, own](const std::string& name, nlohmann::json args, desktop::CommandReply reply) {
    if (name == "report") {
      write_file(report.string() + ".tmp", args.dump());
      std::filesystem::rename(report.string() + ".tmp", report);
      reply(desktop::CommandAnswer{});
      return;
    }
    if (own && own(name, reply)) return;
    app::handle_call(app, name, commands::Payload(std::move(args)), [reply](commands::Answer a) {
      reply(desktop::CommandAnswer{a.ok, a.json, a.error});
    });
  };
  hooks.website_data_dir = (dir / "webdata").string();
  ::_exit(desktop::run_shell(desktop::build_app_context(desktop::embedded_page_files()), std::move(hooks), {"vorda"}));
}

// The window's child process, from the fork to the kill at the end of the test. `run` (which
// never returns) is what the child does; its report and errors go to `dir`.
class WindowChild {
 public:
  WindowChild(std::filesystem::path dir, const std::function<void()>& run) : dir_(std::move(dir)), pid_(::fork()) {
    if (pid_ == 0) {
      run();
      ::_exit(1);
    }
  }
  ~WindowChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  WindowChild(const WindowChild&) = delete;
  WindowChild& operator=(const WindowChild&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the page's report: the window's start and then the script's own waits, each as
  // long as any test waits for a state (kStateWait). Fails the test as soon as the child ends
  // first, or when no report comes.
  void await_report(std::chrono::seconds limit = 2 * kStateWait) const {
    const auto file = dir_ / "report.json";
    bool ended = false;
    wait_until([&] { return std::filesystem::exists(file) || (ended = ::waitpid(pid_, nullptr, WNOHANG) != 0); },
               limit, std::chrono::milliseconds(100));
    ASSERT_FALSE(ended) << "the shell ended early:\n" << read_file(dir_ / "shell.err");
    ASSERT_TRUE(std::filesystem::exists(file)) << "no answer from the page\n" << read_file(dir_ / "shell.err");
  }
  // The page's report (after await_report).
  nlohmann::json report() const { return nlohmann::json::parse(read_file(dir_ / "report.json")); }

 private:
  std::filesystem::path dir_;
  pid_t pid_;
};

}  // namespace vorda::testing
