// The shell's GTK event loop runs on the main thread; window and web view calls belong there.
#pragma once

#include <functional>

namespace vorda::desktop {

// Runs `f` on the main thread (the GTK event loop), from any thread.
void on_main(std::function<void()> f);

}  // namespace vorda::desktop
