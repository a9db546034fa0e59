// vorda: the desktop application, or with `--mcp` the stdio MCP server.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "util/log.h"

#ifdef VORDA_WITH_DESKTOP
#include "platform/desktop/app_config.h"
#include "platform/desktop/shell.h"
#endif

namespace {

#ifdef VORDA_WITH_DESKTOP
std::filesystem::path log_folder() {
  namespace fs = std::filesystem;
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') return fs::path(s) / "app.vorda" / "logs";
  if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h) / ".local/state/app.vorda/logs";
  return {};
}

// The fixed application context is assembled on a thread of its own with an 8 MiB stack.
vorda::desktop::AppContext* build_context_on_big_stack() {
  static vorda::desktop::AppContext* result = nullptr;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void*) -> void* {
        result = new vorda::desktop::AppContext(vorda::desktop::build_app_context(vorda::desktop::embedded_page_files()));
        return nullptr;
      },
      nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  return result;
}

int run_desktop(int argc, char** argv) {
  vorda::desktop::AppContext* ctx = build_context_on_big_stack();
  vorda::desktop::ShellHooks hooks;
  hooks.setup = [](vorda::desktop::ShellHandle&) -> vorda::Status {
    vorda::log::init(log_folder(), true);
    return {};
  };
  return vorda::desktop::run_shell(std::move(*ctx), std::move(hooks), std::vector<std::string>(argv, argv + argc));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool mcp = false;
  for (int i = 0; i < argc; ++i) mcp = mcp || std::strcmp(argv[i], "--mcp") == 0;
  if (mcp) {
    std::fprintf(stderr, "vorda: the MCP server mode is not built yet\n");
    return 1;
  }
#ifdef VORDA_WITH_DESKTOP
  return run_desktop(argc, argv);
#else
  std::fprintf(stderr, "vorda: built without the desktop window\n");
  return 1;
#endif
}
