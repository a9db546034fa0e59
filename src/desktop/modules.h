// The shell's module commands ("plugin:{group}|{command}") that the page may call once the
// permissions allowed them. Window commands are carried out by the window layer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/app_config.h"
#include "platform/opener.h"
#include "util/events.h"
#include "util/result.h"

namespace vorda::desktop {

class GlobalShortcuts;

struct ModuleEnv {
  const AppContext* context = nullptr;
  EventSink* events = nullptr;  // "plugin:event|emit" goes out through it
  // "plugin:window|…" on the calling window.
  std::function<Result<nlohmann::json>(std::string_view command, const nlohmann::json& args)> window;
  // "plugin:process|restart": starts the program again; returns only on failure.
  std::function<Status()> restart;
  // "plugin:global-shortcut|…": the shell's key grabs.
  GlobalShortcuts* shortcuts = nullptr;
  // "plugin:shell|open": how long the opener waits for xdg-open's answer.
  std::chrono::milliseconds opener_wait = platform::kOpenerWait;
};

// Runs one allowed module command. Commands this shell does not provide answer an error.
// "shell|open" waits for the opener (up to platform::kOpenerWait): run it off the event loop.
Result<nlohmann::json> run_module_command(const std::string& group, const std::string& command,
                                          const nlohmann::json& args, ModuleEnv& env);

}  // namespace vorda::desktop
