// The desktop shell on GTK 3 and WebKitGTK 4.1: the window "main" hosting the embedded
// page, the command bridge (page -> named command -> answer), events (core -> page), the
// shell's module commands, single instance and hide-on-close.
//
// Bridge contract with the page:
//   window.webkit.messageHandlers.vorda.postMessage({cmd, args})
//     -> Promise of {ok: VALUE} or {err: "text"}
//   the core calls window.__vordaEmit(name, payload) for every event.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_config.h"
#include "desktop/asset_scope.h"
#include "util/events.h"
#include "util/result.h"

namespace vorda::desktop {

// What the rest of the program gets of the running shell: events to the page, and the
// window "main". Every function may be called from any thread.
class ShellHandle : public EventSink {
 public:
  // Shows "main", restores it when minimized and gives it the focus.
  virtual void show_main_window() = 0;
};

// One answer of a program's own command: the JSON text of a success, or a failure text.
struct CommandAnswer {
  bool ok = true;
  std::string json = "null";
  std::string error;
};
using CommandReply = std::function<void(CommandAnswer)>;

// Runs a program's own command (on a worker thread) and answers it exactly once, from any
// thread; an unknown name answers "Command {name} not found".
using CommandHandler = std::function<void(const std::string& name, nlohmann::json args, CommandReply reply)>;

struct ShellHooks {
  // Runs once on the main thread when the window "main" exists, before any command is
  // served. An error stops the program.
  std::function<Status(ShellHandle&)> setup;
  CommandHandler dispatch;
  // Folders the file-asset scheme may serve from (vorda's audio folder, folder brains).
  AssetRoots asset_roots;
  // Where the page's website data (local storage, caches) lives; empty: the user's
  // data and cache folders for the application identifier.
  std::string website_data_dir;
};

// Runs the desktop application: single instance, window, event loop. Returns the exit
// status (0 also for a second start that handed over to the running one).
int run_shell(AppContext context, ShellHooks hooks, std::vector<std::string> argv);

// True when `uri` is at the application's own origin ("vorda://localhost/...").
bool is_app_origin(std::string_view uri, const PageServing& serving);

}  // namespace vorda::desktop
