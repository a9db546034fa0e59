// vorda: the desktop application, or with `--mcp` anywhere among the arguments the
// stdio MCP server. The desktop application is a module that only the desktop start loads
// (app/start_modes.h), so the MCP mode starts without the desktop libraries.
#include <cstddef>
#include <span>

#include "app/start_modes.h"
#include "mcp/server.h"
#include "pipeline/pipeline_start.h"
#include "platform/allocator.h"
#include "platform/process_end.h"

int main(int argc, char** argv) {
  vorda::platform::keep_freed_memory();
  std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  const int code = vorda::app::wants_mcp_mode(args) ? vorda::mcp::run_mcp_mode() : vorda::app::run_desktop(argc, argv);
  // The pipeline's workers leave first; the statics are never torn down, as other jobs may
  // still run (platform/process_end.h).
  vorda::pipeline::stop_pipeline();
  vorda::platform::end_process(code);
}
