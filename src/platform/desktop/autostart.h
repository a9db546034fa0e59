// Start at login: the desktop entry "vorda.desktop" in $XDG_CONFIG_HOME/autostart.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace vorda::desktop {

std::filesystem::path autostart_entry_path();

// Writes the entry that starts `program` (with no arguments) at login.
Status enable_autostart(const std::filesystem::path& program);
Status disable_autostart();
bool autostart_enabled();

}  // namespace vorda::desktop
