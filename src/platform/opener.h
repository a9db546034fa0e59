// Opening web addresses and paths with the operating system: `xdg-open` started through
// posix_spawn with an argument vector (never a shell command line).
#pragma once

#include <chrono>
#include <string_view>

#include "util/result.h"

namespace vorda::platform {

// Web addresses (http, https), "mailto:" and "tel:" addresses, and existing absolute paths
// of folders and of files that are neither executable nor desktop entries.
Status check_openable(std::string_view target);

// How long open_with_system waits for xdg-open to say whether it found a program.
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// Checks the target, hands it to xdg-open and waits up to `wait` for its end. xdg-open ends
// at once when nothing can open the target ("no method available", status 3) or the program
// it started failed: a status other than 0 answers an error that names what could not be
// opened. Still running after `wait`, it counts as opened (some desktops run the program in
// its place); it is reaped whenever it ends. Blocks the caller up to `wait`: never call it on
// a thread that must stay responsive.
Status open_with_system(std::string_view target, std::chrono::milliseconds wait = kOpenerWait);

}  // namespace vorda::platform
