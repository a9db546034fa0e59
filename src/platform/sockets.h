// Who listens on a local TCP port: the listening sockets of a port (from /proc/net/tcp and
// /proc/net/tcp6) and whether a process holds one of them (its /proc/PID/fd links).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace vorda::platform {

// A loopback port nobody listens on now (the kernel's pick); none when no socket can be had.
std::optional<std::uint16_t> free_loopback_port();

// Whether a connection to `port` on the loopback address `host` ("127.0.0.1", "localhost", "::1"
// or "[::1]") is refused, that is, nothing listens where a request there would go. The loopback
// answers a connection at once; without an answer within `wait`, or for any other host, this
// says false (something may listen). Reads nothing of /proc: a caller asks this first and
// looks at who listens only when something does.
bool loopback_refuses(std::string_view host, std::uint16_t port,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// The inodes of every listening TCP socket (IPv4 and IPv6, any address) on `port`.
std::set<unsigned long> listening_socket_inodes(std::uint16_t port);

// Whether process `pid` has every one of `inodes` open (false for an empty set).
bool process_holds_socket(pid_t pid, const std::set<unsigned long>& inodes);

}  // namespace vorda::platform
