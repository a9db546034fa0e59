#include "support/test_ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;

// The band of ports to reserve from: up to 10,000 just below the kernel's own range or just
// above it, whichever side has more room; all of 1024-65535 when the kernel's range leaves
// neither (the lock files and the bind check still keep the tests apart).
std::pair<int, int> band() {
  int low = 32768, high = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  if (!(in >> low >> high) || low > high) low = 32768, high = 60999;
  constexpr int kWidth = 10000, kFirst = 1024, kLast = 65535;
  const std::pair<int, int> below{std::max(kFirst, low - kWidth), low - 1};
  const std::pair<int, int> above{high + 1, std::min(kLast, high + kWidth)};
  const int room_below = below.second - below.first + 1, room_above = above.second - above.first + 1;
  if (std::max(room_below, room_above) < 100) return {kFirst, kLast};
  return room_below >= room_above ? below : above;
}

bool nothing_bound(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

std::mutex g_mu;
std::vector<int> g_held;  // lock files of the ports this process holds, open until it ends

}  // namespace

std::uint16_t reserved_port() {
  std::lock_guard<std::mutex> g(g_mu);
  // A folder shared by every test process of this user (each has its own TMPDIR).
  const fs::path folder = fs::path("/tmp") / ("vorda-test-ports-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto [first, last] = band();
  const int count = last - first + 1;
  std::mt19937 pick(std::random_device{}());
  const int start = std::uniform_int_distribution<int>(0, count - 1)(pick);
  for (int i = 0; i < count; ++i) {
    const int port = first + (start + i) % count;
    const std::string lock = (folder / (std::to_string(port) + ".lock")).string();
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && nothing_bound(port)) {
      g_held.push_back(fd);
      return static_cast<std::uint16_t>(port);
    }
    ::close(fd);
  }
  throw std::runtime_error("no free loopback port to reserve in " + folder.string());
}

}  // namespace vorda::testing
