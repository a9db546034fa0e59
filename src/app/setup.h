// Setting the application up: logging, the data folder (with the take-over of an older
// one), the store and the shared state.
#pragma once

#include <functional>
#include <string>

#include "runtime/state.h"
#include "util/result.h"

namespace vorda::store {
class Db;
}

namespace vorda::app {

// What the desktop setup asks of the desktop shell.
struct SetupHooks {
  // Switches start at login on for this program; its outcome is not looked at.
  std::function<void()> enable_autostart;
};

// The desktop setup, run once on the main thread when the window "main" exists and
// before any command or run event: logging (the log file and standard error), the
// database path (the first resolve_data_dir of the process, so an older data folder is
// taken over here), the store opened and registered as the App's AppState, the
// listening dictionary prepared, the signals list's duplicate pairs brought up to date on a
// thread of their own (tasks/duplicate_groups.h), start at login switched on, and the registration of
// the MCP server with other AI tools started on a thread of its own. Hiding "main"
// instead of closing it is the shell's. An error is fatal: the shell stops the program
// with it before any command is served.
Status setup_app(runtime::App& app, const SetupHooks& hooks);

// The part of the setup that every front door shares (vorda-dev, tests): logging into
// the log file only, the database path and store, the AppState registered, and the
// listening dictionary prepared.
Status setup_headless(runtime::App& app);

// The one reader of on/off settings: a failed read, a missing or blank value mean true;
// "0", "false" and "off" (trimmed, ASCII letters in any case) mean false.
bool read_flag_setting(store::Db& db, const std::string& key);

}  // namespace vorda::app
