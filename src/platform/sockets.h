// Who listens on a local TCP port: the listening sockets of a port (from /proc/net/tcp and
// /proc/net/tcp6) and whether a process holds one of them (its /proc/PID/fd links).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>

namespace vorda::platform {

// A loopback port nobody listens on now (the kernel's pick); none when no socket can be had.
std::optional<std::uint16_t> free_loopback_port();

// The inodes of every listening TCP socket (IPv4 and IPv6, any address) on `port`.
std::set<unsigned long> listening_socket_inodes(std::uint16_t port);

// Whether process `pid` has every one of `inodes` open (false for an empty set).
bool process_holds_socket(pid_t pid, const std::set<unsigned long>& inodes);

}  // namespace vorda::platform
