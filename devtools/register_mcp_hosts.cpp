// vorda-dev register-mcp-hosts: registers the `vorda` beside this program with the six AI
// tools once, as the desktop start does, and logs to standard error and the log file.
// Exit status 1 when there is no such program.
#include <cstdio>

#include "devtools/devtools.h"
#include "mcp/hosts.h"
#include "runtime/data_dir.h"
#include "util/log.h"

namespace {

int run_register_mcp_hosts(vorda::dev::Args args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: vorda-dev register-mcp-hosts\n");
    return 2;
  }
  (void)vorda::runtime::open_log(/*also_stderr=*/true);
  auto program = vorda::mcp::mcp_server_program();
  auto registration = program ? vorda::mcp::host_registration(*program) : std::nullopt;
  if (!registration) {
    std::fprintf(stderr, "no vorda program beside vorda-dev\n");
    return 1;
  }
  vorda::mcp::register_mcp_hosts(*registration);
  vorda::log::flush();
  return 0;
}

vorda::dev::Registration register_mcp_hosts_registration{"register-mcp-hosts", "register-mcp-hosts", run_register_mcp_hosts};

}  // namespace
