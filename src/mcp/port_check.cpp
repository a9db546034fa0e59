#include "mcp/port_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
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

// The process of `folder`'s llama-server that holds the port's listening sockets.
std::optional<pid_t> holder_of(std::uint16_t port, const std::filesystem::path& folder) {
  const auto inodes = platform::listening_socket_inodes(port);
  if (inodes.empty()) return std::nullopt;
  for (pid_t pid : platform::find_processes_in(folder, "llama-server"))
    if (platform::process_holds_socket(pid, inodes)) return pid;
  return std::nullopt;
}

// Whether a connection to the loopback port is refused (nothing listens there): a loopback
// refusal comes back from connect itself, so the attempt never waits. Only for the loopback
// addresses the servers use; any other host counts as "may be listening".
bool nothing_listens(std::string_view host, std::uint16_t port) {
  const bool v4 = host == "127.0.0.1" || host == "localhost";
  const bool v6 = host == "::1" || host == "[::1]";
  if (!v4 && !v6) return false;
  const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc;
  if (v4) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  const bool refused = rc != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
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
  if (nothing_listens(host, port)) return true;
  const auto ours = engines::port_held_by_server_in(port, {server_folder});
  if (ours && !*ours) return false;
  if (ours) {
    if (auto pid = holder_of(port, server_folder)) {
      std::string exe = program_of(*pid);
      if (!exe.empty()) {
        std::lock_guard lock(g_mu);
        g_checked[port] = Checked{server_folder, *pid, std::move(exe)};
      }
    }
  }
  return true;
}

void port_request_failed(std::uint16_t port) {
  std::lock_guard lock(g_mu);
  g_checked.erase(port);
}

}  // namespace vorda::mcp
