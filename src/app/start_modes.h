// The two start modes of `vorda`: the desktop application, or with `--mcp` the stdio
// MCP server (src/mcp: vorda::mcp::run_mcp_mode, which takes its data folder and
// database from mcp_data_dir/mcp_db_path).
//
// The desktop application lives in a module of its own, "libvorda-desktop.so" beside the
// executable (src/desktop), which only the desktop start loads: the MCP mode never
// maps GTK, WebKit or GStreamer. The module takes every core function from the executable.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace vorda::app {

// The desktop module's file name, and its entry: `int vorda_desktop_main(int argc, char** argv)`
// runs the desktop application and answers the exit status.
inline constexpr const char* kDesktopModuleFile = "libvorda-desktop.so";
inline constexpr const char* kDesktopEntryName = "vorda_desktop_main";
using DesktopEntry = int (*)(int argc, char** argv);

// The desktop start: ends stale llama-server processes (kill_llama_servers), loads the
// desktop module beside the running executable and runs it. A module that is missing or
// does not load ends the program with one line on standard error and status 1.
int run_desktop(int argc, char** argv);

// True when any argument, the program's own path included, is exactly "--mcp" (byte for
// byte: "--MCP" and "--mcp=1" are not).
bool wants_mcp_mode(std::span<char* const> argv);

// The desktop mode's first step: ends llama-server processes left over from an earlier
// run, only this user's and only those whose program lies in vorda's own bin folder
// (nothing is created; a missing folder ends nothing). Waits for them to end.
void kill_llama_servers();

// The stack of the thread that builds the desktop shell's fixed application context.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be started stops the program ("unable to create thread with 8MiB stack", status
// 101); so does a `build` that throws (one line on standard error that the application
// context failed during creation, status 101).
void build_on_context_thread(const std::function<void()>& build);

}  // namespace vorda::app
