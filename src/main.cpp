// vorda: the desktop application, or with `--mcp` the stdio MCP server.
#include <cstdio>
#include <cstring>

#ifdef VORDA_WITH_DESKTOP
#include "platform/desktop/desktop_app.h"
#endif

int main(int argc, char** argv) {
  // Every argument, the program's own path included, is compared with "--mcp".
  bool mcp = false;
  for (int i = 0; i < argc; ++i) mcp = mcp || std::strcmp(argv[i], "--mcp") == 0;
  if (mcp) {
    std::fprintf(stderr, "vorda: the MCP server mode is not built yet\n");
    return 1;
  }
#ifdef VORDA_WITH_DESKTOP
  return vorda::desktop::run_desktop_app(argc, argv);
#else
  std::fprintf(stderr, "vorda: built without the desktop window\n");
  return 1;
#endif
}
