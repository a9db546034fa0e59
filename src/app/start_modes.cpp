#include "app/start_modes.h"

#include <cstring>

#include "app/data_dir.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/log.h"

namespace vorda::app {

bool wants_mcp_mode(std::span<char* const> argv) {
  for (char* a : argv) {
    if (a && std::strcmp(a, "--mcp") == 0) return true;
  }
  return false;
}

void kill_llama_servers() {
  auto base = platform::appdata_dir();
  if (!base) return;
  int ended = platform::end_processes_in(*base / kAppIdentifier / "bin", "llama-server");
  if (ended > 0) log::get("app_lib")->info("ended {} stale llama-server process(es)", ended);
}

}  // namespace vorda::app
