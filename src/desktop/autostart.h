// Start at login for the shell's "autostart" module: the core's entry writer
// (platform/autostart.h), which the command `enable_autostart` uses as well.
#pragma once

#include "platform/autostart.h"

namespace vorda::desktop {

using platform::autostart_enabled;
using platform::autostart_entry_path;
using platform::disable_autostart;
using platform::enable_autostart;

}  // namespace vorda::desktop
