// The two start modes of `vorda`: the desktop application, or with `--mcp` the stdio
// MCP server (src/mcp: vorda::mcp::run_mcp_mode, which takes its data folder and
// database from mcp_data_dir/mcp_db_path).
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace vorda::app {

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
