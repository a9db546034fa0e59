// The desktop module's entry: the desktop application around the core. `vorda` loads the
// module and calls this at the desktop start (app/start_modes.h); every core function used
// here is the executable's own.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/start_modes.h"
#include "app/startup.h"
#include "desktop/app_config.h"
#include "desktop/autostart.h"
#include "desktop/shell.h"
#include "platform/paths.h"
#include "platform/updater/updater.h"
#include "runtime/data_dir.h"
#include "util/log.h"

namespace {

// Events of the core go to the window through the shell.
class ShellEvents final : public vorda::EventSink {
 public:
  explicit ShellEvents(vorda::desktop::ShellHandle& shell) : shell_(shell) {}
  void emit(std::string_view name, const nlohmann::json& payload) override { shell_.emit(name, payload); }

 private:
  vorda::desktop::ShellHandle& shell_;
};

int run_desktop_application(int argc, char** argv) {
  std::shared_ptr<vorda::runtime::App> app = vorda::runtime::App::create(nullptr);
  // The shell gets the setup, the command handler and the run events.
  vorda::desktop::ShellHooks hooks;
  hooks.setup = [app](vorda::desktop::ShellHandle& shell) -> vorda::Status {
    app->set_events(std::make_shared<ShellEvents>(shell));
    vorda::app::SetupHooks setup_hooks;
    setup_hooks.enable_autostart = [] { (void)vorda::desktop::enable_autostart(vorda::platform::current_exe()); };
    auto st = vorda::app::setup_app(*app, setup_hooks);
    if (st) {
      vorda::app::on_run_event(*app, vorda::app::RunEvent::Ready);
      // This version started: the one it replaced is no longer needed.
      std::thread([] {
        if (auto layout = vorda::updater::layout_of(vorda::platform::current_exe())) {
          vorda::updater::remove_old_versions(*layout);
        } else {
          vorda::updater::sweep_interrupted_updates(std::nullopt);
        }
      }).detach();
    }
    return st;
  };
  // Every own command of the page goes through the dispatcher, which also answers an
  // unknown name ("Command {name} not found").
  hooks.dispatch = [app](const std::string& name, nlohmann::json args, vorda::desktop::CommandReply reply) {
    vorda::app::handle_call(app, name, vorda::commands::Payload(std::move(args)),
                            [reply = std::move(reply)](vorda::commands::Answer a) {
                              reply(vorda::desktop::CommandAnswer{a.ok, std::move(a.json), std::move(a.error)});
                            });
  };
  // The file-asset scheme serves only vorda's audio folder (and the roots of folder brains).
  hooks.asset_roots = [] {
    std::vector<std::filesystem::path> roots;
    if (auto audio = vorda::runtime::audio_dir()) roots.push_back(*audio);
    return roots;
  };
  int status = vorda::desktop::run_shell(vorda::desktop::build_app_context(vorda::desktop::embedded_page_files()),
                                         std::move(hooks), std::vector<std::string>(argv, argv + argc));
  vorda::app::on_run_event(*app, vorda::app::RunEvent::Exit);
  vorda::log::flush();
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vorda_desktop_main(int argc, char** argv) {
  static_assert(std::is_same_v<decltype(&vorda_desktop_main), vorda::app::DesktopEntry>);
  return run_desktop_application(argc, argv);
}
