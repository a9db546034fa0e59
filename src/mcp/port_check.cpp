#include "mcp/port_check.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "engines/local_servers.h"
#include "platform/process.h"
#include "platform/sockets.h"

namespace vorda::mcp {
namespace {

// A listener found to be vorda's server: the folder it was checked against, the server's
// process and its program. While that process lives and runs that program, it holds the
// port and nobody else can: a look at its /proc entry is enough.
struct Checked {
  std::filesystem::path folder;
  pid_t pid = -1;
  std::string exe;
};
std::mutex g_mu;
std::map<std::uint16_t, Checked> g_checked;

std::string program_of(pid_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool port_clear_for_request(std::string_view host, std::uint16_t port, const std::filesystem::path& server_folder) {
  {
    std::lock_guard lock(g_mu);
    auto it = g_checked.find(port);
    if (it != g_checked.end()) {
      if (it->second.folder == server_folder && program_of(it->second.pid) == it->second.exe) return true;
      g_checked.erase(it);  // the server has stopped (or the folder is another one)
    }
  }
  if (platform::loopback_refuses(host, port)) return true;
  pid_t holder = -1;
  const auto ours = engines::port_held_by_server_in(port, {server_folder}, &holder);
  if (ours && !*ours) return false;
  if (ours && holder > 0) {
    std::string exe = program_of(holder);
    if (!exe.empty()) {
      std::lock_guard lock(g_mu);
      g_checked[port] = Checked{server_folder, holder, std::move(exe)};
    }
  }
  return true;
}

void port_request_failed(std::uint16_t port) {
  std::lock_guard lock(g_mu);
  g_checked.erase(port);
}

}  // namespace vorda::mcp
