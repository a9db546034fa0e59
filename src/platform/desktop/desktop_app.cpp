#include "platform/desktop/desktop_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/data_dir.h"
#include "app/dispatch.h"
#include "app/setup.h"
#include "app/state.h"
#include "platform/desktop/app_config.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/shell.h"
#include "platform/paths.h"
#include "util/log.h"

namespace vorda::desktop {
namespace {

// Events of the application reach the page once the shell runs; earlier ones are dropped.
class ShellEvents final : public EventSink {
 public:
  void attach(ShellHandle* shell) {
    std::lock_guard lock(mu_);
    shell_ = shell;
  }
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    if (shell_) shell_->emit(name, payload);
  }

 private:
  std::mutex mu_;
  ShellHandle* shell_ = nullptr;
};

// The fixed application context is assembled on a thread of its own with an 8 MiB stack.
AppContext* build_context_on_big_stack() {
  static AppContext* result = nullptr;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        result = new AppContext(build_app_context(embedded_page_files()));
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return result;
}

}  // namespace

int run_desktop_app(int argc, char** argv) {
  AppContext* ctx = build_context_on_big_stack();
  auto events = std::make_shared<ShellEvents>();
  std::shared_ptr<app::App> application = app::App::create(events);

  ShellHooks hooks;
  hooks.setup = [application, events](ShellHandle& shell) -> Status {
    events->attach(&shell);
    auto ok = app::setup_headless(*application);
    if (!ok.ok()) return ok;
    // The desktop keeps a copy of its log on standard error (standard output is never used).
    if (auto logs = app::log_dir()) log::init(*logs, true);
    // Start at login is switched on at every start; its failure is not fatal.
    if (auto exe = platform::current_exe(); !exe.empty()) {
      if (auto on = enable_autostart(exe); !on.ok()) log::get("app_lib")->warn("start at login: {}", on.error());
    }
    return {};
  };
  hooks.dispatch = [application](const std::string& name, nlohmann::json args, CommandReply reply) {
    app::handle_call(application, name, app::Payload(std::move(args)), [reply = std::move(reply)](app::Answer a) {
      reply(CommandAnswer{a.ok, std::move(a.json), std::move(a.error)});
    });
  };
  hooks.asset_roots = [] {
    std::vector<std::filesystem::path> roots;
    if (auto audio = app::audio_dir()) roots.push_back(*audio);
    return roots;
  };
  return run_shell(std::move(*ctx), std::move(hooks), std::vector<std::string>(argv, argv + argc));
}

}  // namespace vorda::desktop
