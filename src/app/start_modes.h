// The two start modes of `vorda`: the desktop application, or with `--mcp` the stdio
// MCP server (src/mcp: vorda::mcp::run_mcp_mode, which takes its data folder and
// database from mcp_data_dir/mcp_db_path).
#pragma once

#include <span>

namespace vorda::app {

// True when any argument, the program's own path included, is exactly "--mcp" (byte for
// byte: "--MCP" and "--mcp=1" are not).
bool wants_mcp_mode(std::span<char* const> argv);

// The desktop mode's first step: ends llama-server processes left over from an earlier
// run, only this user's and only those whose program lies in vorda's own bin folder
// (nothing is created; a missing folder ends nothing). Waits for them to end.
void kill_llama_servers();

}  // namespace vorda::app
