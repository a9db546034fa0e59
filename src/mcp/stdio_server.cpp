#include "mcp/stdio_server.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/dispatch.h"
#include "mcp/server_info.h"
#include "util/log.h"

namespace vorda::mcp {
namespace {

// Reads lines from a file descriptor (the line break removed, a trailing CR as well). A line
// longer than kMaxLineBytes is never held whole: the reader keeps at most that much of it,
// drops it once it is longer, skips the rest up to its line break and reports it as too long.
class LineReader {
 public:
  enum class Next { Line, TooLong, End };

  explicit LineReader(int fd) : fd_(fd) {}

  Next next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line.assign(buf_, 0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Next::Line;
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (skipping_) {
          skipping_ = false;
          return Next::TooLong;
        }
        if (buf_.empty()) return Next::End;
        line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Next::Line;
      }
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        eof_ = true;  // closed, or no longer readable: the input has ended
        continue;
      }
      std::string_view got(chunk, static_cast<std::size_t>(n));
      // Here `buf_` holds no line break: it is the start of one line (or nothing).
      const std::size_t end_of_line = got.find('\n');
      if (skipping_) {
        if (end_of_line == std::string_view::npos) continue;
        skipping_ = false;
        buf_.assign(got.substr(end_of_line + 1));
        scanned_ = 0;
        return Next::TooLong;
      }
      const std::size_t line_part = end_of_line == std::string_view::npos ? got.size() : end_of_line;
      if (buf_.size() + line_part > kMaxLineBytes + 1) {  // +1: a CR before the line break
        std::string().swap(buf_);  // gives the memory back
        scanned_ = 0;
        if (end_of_line == std::string_view::npos) {
          skipping_ = true;
          continue;
        }
        buf_.assign(got.substr(end_of_line + 1));
        return Next::TooLong;
      }
      buf_.append(got);
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line that was too long, up to its line break
};

// Writes whole lines; several worker threads share one writer.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write_line(std::string line) {
    line += '\n';
    std::lock_guard lock(mu_);
    if (broken_) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;  // the client is gone; answers are dropped
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::mutex mu_;
  bool broken_ = false;
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned n) {
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() { finish(); }

  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  // Runs every queued job, then stops the threads.
  void finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

void answer(LineWriter& out, const ordered_json& id, const RpcAnswer& a) {
  if (const auto* e = std::get_if<RpcError>(&a)) {
    out.write_line(encode_error(id, *e));
  } else {
    out.write_line(encode_result(id, std::get<ordered_json>(a)));
  }
}

std::string describe(const IncomingMessage& m) {
  switch (m.kind) {
    case IncomingMessage::Kind::Request: return "the request \"" + m.method + "\"";
    case IncomingMessage::Kind::Notification: return "the notification \"" + m.method + "\"";
    case IncomingMessage::Kind::Response: return "a response";
    case IncomingMessage::Kind::Invalid: return "an invalid message (" + m.problem + ")";
  }
  return "an unknown message";
}

// Reads the next decodable message; undecodable lines are answered with the parse error.
// Blank lines are passed over. False when the input has ended.
bool next_message(LineReader& in, LineWriter& out, IncomingMessage& msg) {
  std::string line;
  for (;;) {
    LineReader::Next got = in.next(line);
    if (got == LineReader::Next::End) break;
    if (got == LineReader::Next::TooLong) {
      out.write_line(encode_error(nullptr, RpcError{kParseError, kLineTooLong}));
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    auto decoded = decode_message(line);
    if (auto* e = std::get_if<RpcError>(&decoded)) {
      out.write_line(encode_error(nullptr, *e));
      continue;
    }
    msg = std::move(std::get<IncomingMessage>(decoded));
    return true;
  }
  return false;
}

}  // namespace

Status serve_connection(const ToolRouter& router, const ConnectionOptions& options) {
  LineReader in(options.in_fd);
  LineWriter out(options.out_fd);
  auto logger = log::get("mcp");
  // The workers start before the handshake, so that a failure to start them ends the
  // process before anything is read.
  WorkerPool pool(options.workers);

  // ---- handshake ----
  // A ping is answered at any time, also before the handshake is complete; any other
  // message out of the handshake's order ends the connection.
  auto next_not_ping = [&](IncomingMessage& m) {
    while (next_message(in, out, m)) {
      if (m.kind != IncomingMessage::Kind::Request || m.method != "ping") return true;
      out.write_line(encode_result(m.id, ordered_json::object()));
      m = IncomingMessage{};
    }
    return false;
  };
  IncomingMessage msg;
  if (!next_not_ping(msg)) return err("connection closed: initialize request");
  if (msg.kind != IncomingMessage::Kind::Request || msg.method != "initialize")
    return err("expected initialize request, received " + describe(msg));
  auto version = msg.params.is_object() ? msg.params.find("protocolVersion") : msg.params.end();
  if (!msg.params.is_object() || version == msg.params.end() || !version->is_string()) {
    out.write_line(encode_error(msg.id, RpcError{kInvalidParams, "invalid params: missing protocolVersion"}));
    return err("initialize request without a protocol version");
  }
  ordered_json info = server_info();
  info["protocolVersion"] = std::string(choose_protocol_version(version->get_ref<const std::string&>()));
  out.write_line(encode_result(msg.id, info));

  msg = IncomingMessage{};
  if (!next_not_ping(msg)) return err("connection closed: initialized notification");
  if (msg.kind != IncomingMessage::Kind::Notification || msg.method != "notifications/initialized")
    return err("expected initialized notification, received " + describe(msg));
  if (options.on_initialized) options.on_initialized();

  // ---- serving ----
  while (next_message(in, out, msg)) {
    switch (msg.kind) {
      case IncomingMessage::Kind::Notification:
      case IncomingMessage::Kind::Response:
        break;  // nothing to answer
      case IncomingMessage::Kind::Invalid:
        out.write_line(encode_error(msg.id, RpcError{kInvalidRequest, "Invalid Request: " + msg.problem}));
        break;
      case IncomingMessage::Kind::Request:
        pool.submit([&router, &out, m = std::move(msg)] {
          answer(out, m.id, dispatch_mcp_request(router, m.method, m.params));
        });
        break;
    }
    msg = IncomingMessage{};
  }
  pool.finish();
  logger->info("MCP client closed the connection");
  return {};
}

}  // namespace vorda::mcp
