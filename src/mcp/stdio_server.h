// The MCP connection over a pair of file descriptors: JSON-RPC 2.0, one message per line
// in each direction. The calling thread reads and drives the handshake; after it, worker
// threads take turns at reading and run the requests, so answers may leave in another order.
#pragma once

#include <chrono>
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

// How long requests still running when the input ends may go on to finish and be answered.
inline constexpr std::chrono::milliseconds kAnswerGrace{500};

struct ConnectionOptions {
  int in_fd = 0;
  int out_fd = 1;
  unsigned workers = 0;  // requests run at once; 0: one per logical processor
  std::size_t max_backlog_bytes = kMaxBacklogBytes;
  std::chrono::milliseconds answer_grace = kAnswerGrace;
  // Runs once, after the client's initialized notification.
  std::function<void()> on_initialized;
  // Runs once, when the input ends after the handshake.
  std::function<void()> on_input_end;
  // Runs when requests have been answered and none has come for `idle_after` since (again
  // after the next ones).
  std::function<void()> on_idle;
  std::chrono::milliseconds idle_after{30000};
};

// Serves one connection until the input ends. Fails (with a description of the failure)
// only when the handshake fails: the input ends first, the first message is not the
// initialize request, or the next one is not the initialized notification (a ping
// before either is answered with an empty result and passed over). A line that
// cannot be decoded is answered with the parse error (-32700, id null) and skipped.
//
// Each request's work runs under a flag of its own (util/cancel.h), raised when the client
// cancels it (notifications/cancelled with its id), when the output fails (the client is
// gone), or when the input has ended and `answer_grace` has passed; a request whose flag is
// raised is not answered. This returns once every request is done with.
Status serve_connection(const ToolRouter& router, const ConnectionOptions& options);

}  // namespace vorda::mcp
