// Start at login: the desktop entry "vorda.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when XDG_CONFIG_HOME is not set), which session managers that
// follow the XDG autostart rules run when the user logs in.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace vorda::platform {

// The entry's path; empty when neither XDG_CONFIG_HOME nor HOME is an absolute path.
std::filesystem::path autostart_entry_path();

// Writes the entry that starts `program` (with no arguments) at login: to a temporary file
// beside it, renamed over the old entry.
Status enable_autostart(const std::filesystem::path& program);
Status disable_autostart();
bool autostart_enabled();

}  // namespace vorda::platform
