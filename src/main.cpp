// vorda: the desktop application, or with `--mcp` the stdio MCP server.
#include <cstdio>
#include <cstring>

#include "mcp/server.h"

int main(int argc, char** argv) {
  bool mcp = false;
  for (int i = 1; i < argc; ++i) mcp = mcp || std::strcmp(argv[i], "--mcp") == 0;
  if (mcp) return vorda::mcp::run_mcp_mode();
  std::fprintf(stderr, "vorda: would start the desktop application (the window is not built yet)\n");
  return 0;
}
