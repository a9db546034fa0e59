// Global shortcuts on X11: a key combination grabbed on the root window, so that it reaches
// vorda whichever application has the focus. The page registers the dictation shortcut
// through the shell's "global-shortcut" module and hears "Pressed" and "Released".
//
// Shortcuts are written as the dictation settings store them ("Ctrl+Super+Space") and read
// by the one shortcut parser of dictation. Ctrl, Alt, Shift and Super are the X modifiers
// Control, Mod1, Shift and Mod4; each grab is made with Caps Lock and Num Lock both off
// and on, so a lit Num Lock does not turn the shortcut off. Auto-repeat is detectable: a
// held shortcut gives one "Pressed" and, when let go, one "Released".
//
// Everything X runs on one thread of its own with its own connection, opened at the first
// registration. Without a display, or when another X client holds the combination already
// (the server refuses the grab), the registration fails with a message; nothing crashes.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::desktop {

class GlobalShortcuts {
 public:
  // Called on the shortcuts' own thread with the shortcut's text as it was registered and
  // "Pressed" or "Released".
  using Handler = std::function<void(const std::string& shortcut, const std::string& state)>;

  explicit GlobalShortcuts(Handler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the shortcut; registering one that is registered already changes nothing.
  Status register_shortcut(const std::string& shortcut);
  // Lets the shortcut go; one that is not registered is no error.
  Status unregister(const std::string& shortcut);
  bool is_registered(const std::string& shortcut);
  // The shortcuts registered now, in the order they were registered.
  std::vector<std::string> registered();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The module commands "plugin:global-shortcut|register" ({shortcuts: [text]} or
// {shortcut: text}; all or nothing), "unregister" (the same) and "is_registered"
// ({shortcut}). Presses reach the page as the event "global-shortcut" with
// {shortcut, state}.
Result<nlohmann::json> global_shortcut_command(GlobalShortcuts& shortcuts, const std::string& command,
                                               const nlohmann::json& args);

}  // namespace vorda::desktop
