// Opening web addresses and paths with the operating system: `xdg-open` started through
// posix_spawn with an argument vector (never a shell command line).
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::desktop {

// Web addresses (http, https), "mailto:" and "tel:" addresses, and existing absolute paths
// of folders and of files that are neither executable nor desktop entries.
Status check_openable(std::string_view target);

// Checks the target, then hands it to xdg-open without waiting for the program it starts.
Status open_with_system(std::string_view target);

}  // namespace vorda::desktop
