// The MCP connection over a pair of file descriptors: JSON-RPC 2.0, one message per line
// in each direction. The calling thread reads and drives the handshake; requests after
// the handshake run on worker threads, so answers may leave in another order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "mcp/router.h"
#include "util/result.h"

namespace vorda::mcp {

// The longest message line read: a longer one is answered with the parse error (-32700,
// id null) and kLineTooLong, without ever being held whole.
inline constexpr std::size_t kMaxLineBytes = 16u * 1024 * 1024;
inline constexpr const char* kLineTooLong = "Parse error: a message line may be at most 16 MiB";

// The bound of the backlog: requests read and not yet answered, and answers not yet written.
// Past it the server reads no more until answers leave, so a client that never reads what
// it is sent cannot make the server hold an ever growing queue.
inline constexpr std::size_t kMaxBacklogBytes = 24u * 1024 * 1024;

struct ConnectionOptions {
  int in_fd = 0;
  int out_fd = 1;
  unsigned workers = 0;  // 0: one per logical processor
  std::size_t max_backlog_bytes = kMaxBacklogBytes;
  // Runs once, after the client's initialized notification.
  std::function<void()> on_initialized;
};

// Serves one connection until the input ends. Fails (with a description of the failure)
// only when the handshake fails: the input ends first, the first message is not the
// initialize request, or the next one is not the initialized notification (a ping
// before either is answered with an empty result and passed over). A line that
// cannot be decoded is answered with the parse error (-32700, id null) and skipped.
// Requests still running when the input ends are answered before this returns.
Status serve_connection(const ToolRouter& router, const ConnectionOptions& options);

}  // namespace vorda::mcp
