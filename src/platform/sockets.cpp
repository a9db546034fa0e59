/*
 * Answers questions about local TCP ports in two ways: by opening a socket of its own on the
 * loopback, and by reading the kernel's tables under /proc. A port number leads to socket inodes
 * and the inodes lead to a process, so the result of listening_socket_inodes is what
 * process_holds_socket takes. No state is kept between calls, and a failure to open or read
 * something gives an empty or false answer, not an error.
 */
#include "platform/sockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorda::platform {

std::optional<std::uint16_t> free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  std::optional<std::uint16_t> port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  // The port is no longer held here, so another process can take it before the caller binds it.
  return port;
}

bool loopback_refuses(std::string_view host, std::uint16_t port, std::chrono::milliseconds wait) {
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
  // A socket that does not block tells the refusal after the call, not by it.
  int error = rc == 0 ? 0 : errno;
  if (error == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    socklen_t len = sizeof error;
    // A timeout or a failed query puts EINPROGRESS back, which the last line reads as "not
    // refused". Otherwise getsockopt has replaced it with the connection's outcome.
    if (ready != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = EINPROGRESS;
  }
  ::close(fd);
  return error == ECONNREFUSED;
}

std::set<unsigned long> listening_socket_inodes(std::uint16_t port) {
  std::set<unsigned long> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(ss >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (state != "0A") continue;  // LISTEN
      // The port follows the last colon in hexadecimal: "0100007F:1F90" is port 8080.
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      unsigned long p = 0;
      try {
        p = std::stoul(local.substr(colon + 1), nullptr, 16);
      } catch (...) {
        continue;
      }
      if (p == port && inode != 0) out.insert(inode);
    }
  }
  return out;
}

bool process_holds_socket(pid_t pid, const std::set<unsigned long>& inodes) {
  if (inodes.empty() || pid <= 0) return false;
  std::set<unsigned long> found;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    char buf[64];
    ssize_t n = ::readlink(it->path().c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    std::string target(buf, static_cast<std::size_t>(n));
    if (target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
    try {
      // For "socket:[12345]", 14 characters long, this takes 5 characters from position 8:
      // "12345".
      unsigned long inode = std::stoul(target.substr(8, target.size() - 9));
      if (inodes.count(inode)) found.insert(inode);
    } catch (...) {
    }
    // found is a set, so two descriptors of one socket count once.
    if (found.size() == inodes.size()) return true;
  }
  return false;
}

}  // namespace vorda::platform
