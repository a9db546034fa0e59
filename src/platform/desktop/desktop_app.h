// The desktop start: the fixed context, the application handle and its setup, the
// command dispatcher behind the page's bridge, and the shell's event loop.
#pragma once

namespace vorda::desktop {

// Runs the desktop application; returns the process's exit status.
int run_desktop_app(int argc, char** argv);

}  // namespace vorda::desktop
