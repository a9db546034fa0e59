#include "mcp/stdio_server.h"

#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "mcp/dispatch.h"
#include "mcp/server_info.h"
#include "util/cancel.h"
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

  // Whether input past the last line is already read (the start of the next line, or more).
  bool has_more() const { return !buf_.empty(); }

  Next next(std::string& line) {
    for (;;) {
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        // The line takes the buffer itself (a long line is never copied, and its memory
        // leaves with it); what follows it, less than one read, starts the next buffer.
        std::string rest(buf_, nl + 1);
        buf_.resize(nl);
        line = std::move(buf_);
        buf_ = std::move(rest);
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
      // A line longer than one read gets room for the longest line at once: the system hands
      // out its memory only as the line fills it, where growing by doubling would leave every
      // smaller buffer behind (as much again as the line, for a line of many MB).
      if (buf_.size() + line_part > sizeof chunk && buf_.capacity() < kMaxLineBytes + 2)
        buf_.reserve(kMaxLineBytes + 2);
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

// Writes whole lines; several worker threads share one writer. Once a write fails (the
// client has gone), every later line is dropped and `on_broken` runs, once.
class LineWriter {
 public:
  LineWriter(int fd, std::function<void()> on_broken) : fd_(fd), on_broken_(std::move(on_broken)) {}

  void write_line(const std::string& line) {
    std::lock_guard lock(mu_);
    // The line and its break in one go, without copying a long line to append the break.
    write_all({line, "\n"});
  }

  // An answer whose long text is escaped as it goes out, a piece at a time: the client reads
  // the start of a large answer while the rest is written, and no copy of it is made.
  void write_answer(const AnswerLine& a) {
    std::lock_guard lock(mu_);
    if (a.text.empty()) {
      write_all({a.head, a.tail, "\n"});
      return;
    }
    if (!write_all({a.head})) return;
    if (!vorda::json::write_string_body(a.text, kAnswerPieceBytes, [&](std::string_view p) { return write_all({p}); }))
      return;
    write_all({a.tail, "\n"});
  }

 private:
  static constexpr std::size_t kAnswerPieceBytes = 1u << 20;

  // Writes the parts in order; false once the client is gone.
  bool write_all(std::initializer_list<std::string_view> parts_in) {
    if (broken_) return false;
    iovec parts[4];
    int count = 0;
    std::size_t left = 0;
    for (std::string_view p : parts_in) {
      if (p.empty()) continue;
      parts[count++] = {const_cast<char*>(p.data()), p.size()};
      left += p.size();
    }
    int first = 0;
    while (left > 0) {
      ssize_t n = ::writev(fd_, parts + first, count - first);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;  // the client is gone; answers are dropped
        if (on_broken_) on_broken_();
        return false;
      }
      left -= static_cast<std::size_t>(n);
      for (auto done = static_cast<std::size_t>(n); done > 0 && first < count;) {
        const std::size_t here = std::min(done, parts[first].iov_len);
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + here;
        parts[first].iov_len -= here;
        done -= here;
        if (parts[first].iov_len == 0) ++first;
      }
    }
    return true;
  }

  int fd_;
  std::function<void()> on_broken_;
  std::mutex mu_;
  bool broken_ = false;
};

// The requests read and not yet done with, each with the flag that calls its work off: the
// client's notifications/cancelled raises the flags of its id, the end of the connection
// every flag (also of requests that arrive after it). A request coming or going wakes no
// thread unless one waits for the last request to end: the idle watch sleeps through a burst
// of requests and looks again when the quiet time since the last one would be over (a wake-up
// of its own on each request and each answer had cost every call two turns of the scheduler).
class InFlight {
 public:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<cancel::Flag> add(const std::string& key) {
    auto flag = std::make_shared<cancel::Flag>();
    std::lock_guard lock(mu_);
    if (all_called_off_) flag->raise();
    requests_.emplace(key, flag);
    return flag;
  }
  void remove(const std::string& key, const cancel::Flag* flag) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      auto [from, to] = requests_.equal_range(key);
      for (auto it = from; it != to; ++it) {
        if (it->second.get() == flag) {
          requests_.erase(it);
          break;
        }
      }
      ++done_;
      last_done_ = Clock::now();
      wake = requests_.empty() && waiting_for_none_ > 0;
    }
    if (wake) cv_.notify_all();
  }
  // Whether a request of that id was in flight.
  bool call_off(const std::string& key) {
    std::lock_guard lock(mu_);
    auto [from, to] = requests_.equal_range(key);
    for (auto it = from; it != to; ++it) it->second->raise();
    return from != to;
  }
  void call_off_all() {
    std::lock_guard lock(mu_);
    all_called_off_ = true;
    for (auto& [key, flag] : requests_) flag->raise();
  }
  // Waits until no request is in flight, or `until`; whether none is.
  bool wait_done(Clock::time_point until) {
    std::unique_lock lock(mu_);
    ++waiting_for_none_;
    const bool none = cv_.wait_until(lock, until, [this] { return requests_.empty(); });
    --waiting_for_none_;
    return none;
  }
  // Waits until requests done with since `seen` are followed by `quiet` without any in flight
  // (then `seen` counts them); false once the connection closes.
  bool wait_quiet(std::uint64_t& seen, std::chrono::milliseconds quiet) {
    std::unique_lock lock(mu_);
    for (;;) {
      ++waiting_for_none_;
      cv_.wait(lock, [&] { return closed_ || (requests_.empty() && done_ != seen); });
      --waiting_for_none_;
      // Then until `quiet` has passed since the last request ended; requests that come and go
      // meanwhile only move that time on.
      while (!closed_ && requests_.empty()) {
        if (Clock::now() >= last_done_ + quiet) {
          seen = done_;
          return true;
        }
        cv_.wait_until(lock, last_done_ + quiet);
      }
      if (closed_) return false;
    }
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::string, std::shared_ptr<cancel::Flag>> requests_;
  std::uint64_t done_ = 0;   // requests done with so far
  Clock::time_point last_done_;  // when the last of them was
  int waiting_for_none_ = 0;  // threads waiting for the last request in flight to end
  bool all_called_off_ = false;
  bool closed_ = false;
};

// The key of a request id (a string or an integer) as the client names it again when it
// cancels: its compact JSON text, so that 7 and "7" stay apart.
std::string id_key(const ordered_json& id) { return vorda::json::dump(id); }
std::string id_key(const nlohmann::json& id) { return vorda::json::dump(id); }

// The bytes of requests read and not yet answered, and of answers not yet written. The
// reader lets a request in only while the backlog is within its bound (or empty), so a client
// that sends faster than it reads the answers finds the server no longer reading: the pipe
// fills and its writes wait, instead of the server queueing without end.
class Backlog {
 public:
  explicit Backlog(std::size_t bound) : bound_(bound) {}

  // Waits until `bytes` more fit, or the backlog is empty; then counts them.
  void admit(std::size_t bytes) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= bound_; });
    used_ += bytes;
  }
  // Counts bytes already made (an answer); never waits.
  void add(std::size_t bytes) {
    std::lock_guard lock(mu_);
    used_ += bytes;
  }
  void release(std::size_t bytes) {
    {
      std::lock_guard lock(mu_);
      used_ -= std::min(bytes, used_);
    }
    cv_.notify_all();
  }

 private:
  const std::size_t bound_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t used_ = 0;
};

// Threads that run the requests. A request goes to the worker that fell idle last, woken on its
// own: a client that waits for each answer before it sends the next request has every call
// run on the same thread, whose caches and allocator's cache of freed blocks the call before
// left warm (one condition variable for all woke the worker that had slept longest, a
// different one each call, and cost vorda_recent a third more time on the worker).
class WorkerPool {
 public:
  explicit WorkerPool(unsigned n) {
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& w : workers_) w->thread = std::thread([this, w = w.get()] { run(*w); });
  }
  ~WorkerPool() { finish(); }

  void submit(std::function<void()> job) {
    if (!hand_over(job)) {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
  }

  bool has_idle() {
    std::lock_guard lock(mu_);
    return !idle_.empty();
  }

  // Gives the job to the worker that fell idle last; false (the job left as it is) when every
  // worker is busy.
  bool hand_over(std::function<void()>& job) {
    Worker* idle = nullptr;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) return false;
      idle = idle_.back();
      idle_.pop_back();
      idle->job = std::move(job);
    }
    idle->cv.notify_one();
    return true;
  }

  // Runs every queued job, then stops the threads.
  void finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    for (auto& w : workers_) w->cv.notify_one();
    for (auto& w : workers_)
      if (w->thread.joinable()) w->thread.join();
  }

 private:
  struct Worker {
    std::condition_variable cv;
    std::function<void()> job;  // handed over by submit while the worker is idle
    std::thread thread;
  };

  void run(Worker& self) {
    std::unique_lock lock(mu_);
    for (;;) {
      std::function<void()> job;
      if (self.job) {
        job = std::move(self.job);
        self.job = nullptr;
      } else if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else if (closing_) {
        return;
      } else {
        idle_.push_back(&self);
        self.cv.wait(lock, [&] { return self.job || closing_; });
        if (!self.job) idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        continue;
      }
      lock.unlock();
      job();
      job = nullptr;  // what the job holds goes before the next one is taken
      lock.lock();
    }
  }

  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;  // jobs that came while no worker was idle
  std::vector<Worker*> idle_;               // idle workers, the one idle longest first
  bool closing_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// The reading, left free by a worker that runs the request it read, taken up by another only
// if that request is still running a moment later. A short request (most are: a note, the
// latest notes, a ping) is then read, run and answered on one thread, which reads on after
// it: no other thread wakes for it (handing the reading over at once had cost every call two
// turns of the scheduler, most of a short call's time in the server on a busy or one-core
// machine). A long one has the reading taken up after kTakeOver, so cancellations and further
// requests are read while it runs. The moment is kept by a timer of the system, armed when
// the reading is left and none is armed; when it runs out the watch looks whether the reading
// has been free that long (then it hands it on), arms it again for the rest of the moment if
// it was left again since, or lets it be. Calls in quick succession so arm it once a moment,
// not twice a call (each arming is a call into the system, costly on a virtual machine). The
// moment is 5 ms: each time the timer runs out wakes the watch's thread, which at 1 ms had
// been a wake-up for every seven calls of 0.1 ms; a cancellation or a request sent while a
// long one runs is read at most 5 ms late, which nobody waiting on an agent notices.
class ReadingWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTakeOver{5};

  // `take_over` hands the reading to another thread; it runs on the watch's own thread.
  explicit ReadingWatch(std::function<void()> take_over) : take_over_(std::move(take_over)) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
    thread_ = std::thread([this] { run(); });
  }
  ~ReadingWatch() {
    stop();
    ::close(timer_);
  }

  // The reader leaves the reading free while it runs a request.
  void leave() {
    std::lock_guard lock(mu_);
    free_ = true;
    left_at_ = Clock::now();
    if (!armed_) arm(kTakeOver);
  }
  // The reader is done with the request: whether the reading is still its own (else another
  // thread took it up meanwhile).
  bool come_back() {
    std::lock_guard lock(mu_);
    return std::exchange(free_, false);
  }
  // Ends the watch's thread (once the input has ended and nobody reads any more).
  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
      arm(std::chrono::nanoseconds(1));  // wakes the thread now
    }
    thread_.join();
  }

 private:
  // Called under the lock.
  void arm(Clock::duration after) {
    const auto ns = std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    armed_ = ::timerfd_settime(timer_, 0, &when, nullptr) == 0;
  }

  void run() {
    for (;;) {
      std::uint64_t expired = 0;
      const ssize_t n = ::read(timer_, &expired, sizeof expired);
      if (n < 0 && errno != EINTR && errno != EAGAIN) return;  // cannot happen with a valid timer
      bool take = false;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        armed_ = false;
        if (free_) {
          const auto due = left_at_ + kTakeOver;
          const auto now = Clock::now();
          if (now >= due) {
            free_ = false;
            take = true;
          } else {
            arm(due - now);  // left again since the timer was armed
          }
        }
      }
      if (take) take_over_();
    }
  }

  std::function<void()> take_over_;
  int timer_ = -1;
  std::mutex mu_;
  bool free_ = false;        // the reading is left free
  Clock::time_point left_at_;  // when it was last left
  bool armed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A request read and let in: its message, the key of its id, its flag and the bytes of its line
// (released from the backlog once it is answered).
struct ReadRequest {
  IncomingMessage message;
  std::string key;
  std::shared_ptr<cancel::Flag> flag;
  std::size_t line_bytes = 0;
};

// Runs the request and writes its answer, unless it is called off first; then it is done with.
void answer_request(const ToolRouter& router, LineWriter& out, Backlog& backlog, InFlight& in_flight, ReadRequest r) {
  AnswerLine line;
  {  // the request goes once it is answered, the answer once it is encoded
    IncomingMessage request = std::move(r.message);
    const ordered_json id = std::move(request.id);
    if (!r.flag->raised()) {
      cancel::Scope scope(r.flag);
      ServedAnswer a = serve_mcp_request(router, request.method, request.params);
      request = IncomingMessage{};
      // A request called off gets no answer (the client has given up on it).
      if (!r.flag->raised()) line = encode_served_answer(id, std::move(a));
    }
  }
  if (!line.head.empty()) {
    const std::size_t bytes = line.head.size() + line.text.size() + line.tail.size();
    backlog.add(bytes);
    backlog.release(r.line_bytes);
    out.write_answer(line);
    backlog.release(bytes);
  } else {
    backlog.release(r.line_bytes);
  }
  in_flight.remove(r.key, r.flag.get());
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
// Blank lines are passed over. False when the input has ended. With a backlog, a line is let
// in (its size counted, waiting while the backlog is full) before it is decoded, and
// `line_bytes` says how much the caller releases once the message is done with.
bool next_message(LineReader& in, LineWriter& out, IncomingMessage& msg, Backlog* backlog = nullptr,
                  std::size_t* line_bytes = nullptr) {
  std::string line;
  for (;;) {
    LineReader::Next got = in.next(line);
    if (got == LineReader::Next::End) break;
    if (got == LineReader::Next::TooLong) {
      out.write_line(encode_error(nullptr, RpcError{kParseError, kLineTooLong}));
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::size_t size = line.size();
    if (backlog) backlog->admit(size);
    auto decoded = decode_message_consuming(line);
    std::string().swap(line);  // the decoded message holds what the line said
    if (auto* e = std::get_if<RpcError>(&decoded)) {
      if (backlog) backlog->release(size);
      out.write_line(encode_error(nullptr, std::move(*e)));
      continue;
    }
    msg = std::move(std::get<IncomingMessage>(decoded));
    if (line_bytes) *line_bytes = size;
    return true;
  }
  return false;
}

}  // namespace

Status serve_connection(const ToolRouter& router, const ConnectionOptions& options) {
  LineReader in(options.in_fd);
  InFlight in_flight;  // outlives the writer, which calls on it
  LineWriter out(options.out_fd, [&in_flight] { in_flight.call_off_all(); });
  auto logger = log::get("mcp");
  // The workers start before the handshake, so that a failure to start them ends the
  // process before anything is read.
  Backlog backlog(options.max_backlog_bytes);  // outlives the workers, which use it
  // One worker more than run requests at once: one of them reads.
  WorkerPool pool((options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency())) + 1);
  std::function<void()> read_on;  // a worker's turn at reading (below)
  ReadingWatch reading([&pool, &read_on] { pool.submit([&read_on] { read_on(); }); });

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
  // Once the work of a while is done and no more comes, the idle step runs (the product hands
  // the memory that work freed back to the system).
  std::thread idle_watch;
  if (options.on_idle) {
    idle_watch = std::thread([&in_flight, &options] {
      for (std::uint64_t seen = 0; in_flight.wait_quiet(seen, options.idle_after);) options.on_idle();
    });
  }
  // One worker at a time reads. A worker that reads a request runs it itself, so the request
  // starts without waiting for another thread to wake (that wake-up had been most of a short
  // call's time in the server: a ping took 0.085 ms against 0.02 ms for a line echoed through
  // the same pipes). It leaves the reading free meanwhile, for an idle worker to take up should
  // the request still run after a moment (ReadingWatch); when more input is already read, the
  // reading goes to an idle worker at once, so requests sent together run together. With no
  // worker idle the request waits in the queue and the reading goes on, so cancellations are
  // read whatever runs.
  struct {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
  } input;
  read_on = [&] {
    IncomingMessage m;
    std::size_t line_bytes = 0;
    while (next_message(in, out, m, &backlog, &line_bytes)) {
      switch (m.kind) {
        case IncomingMessage::Kind::Notification:
          backlog.release(line_bytes);  // nothing to answer
          if (m.method == "notifications/cancelled" && m.params.is_object()) {
            if (auto id = m.params.find("requestId"); id != m.params.end() && in_flight.call_off(id_key(*id)))
              logger->info("the client called off request {}", id_key(*id));
          }
          break;
        case IncomingMessage::Kind::Response:
          backlog.release(line_bytes);  // nothing to answer
          break;
        case IncomingMessage::Kind::Invalid:
          backlog.release(line_bytes);
          out.write_line(encode_error(m.id, RpcError{kInvalidRequest, "Invalid Request: " + m.problem}));
          break;
        case IncomingMessage::Kind::Request: {
          std::string key = id_key(m.id);
          std::shared_ptr<cancel::Flag> flag = in_flight.add(key);
          ReadRequest r{std::move(m), std::move(key), std::move(flag), line_bytes};
          if (!in.has_more() && pool.has_idle()) {
            // Only the reader hands out work, so a worker idle now is idle still should the
            // watch hand it the reading.
            reading.leave();
            answer_request(router, out, backlog, in_flight, std::move(r));
            if (reading.come_back()) break;
            return;  // another worker reads now
          }
          std::function<void()> next_reader = [&read_on] { read_on(); };
          if (pool.hand_over(next_reader)) {
            answer_request(router, out, backlog, in_flight, std::move(r));
            return;
          }
          pool.submit([&router, &out, &backlog, &in_flight, r = std::move(r)]() mutable {
            answer_request(router, out, backlog, in_flight, std::move(r));
          });
          break;
        }
      }
      m = IncomingMessage{};
    }
    {
      std::lock_guard lock(input.mu);
      input.ended = true;
    }
    input.cv.notify_all();
  };
  pool.submit([&read_on] { read_on(); });
  {
    std::unique_lock lock(input.mu);
    input.cv.wait(lock, [&] { return input.ended; });
  }
  reading.stop();  // nobody reads any more
  // The input has ended. What is running has a moment to finish and be answered (a client
  // may close its side and still read); then its work is called off and ends at its next look.
  if (options.on_input_end) options.on_input_end();
  if (!in_flight.wait_done(std::chrono::steady_clock::now() + options.answer_grace)) {
    logger->info("the input has ended: calling off the requests still running");
    in_flight.call_off_all();
  }
  pool.finish();
  in_flight.close();
  if (idle_watch.joinable()) idle_watch.join();
  logger->info("MCP client closed the connection");
  return {};
}

}  // namespace vorda::mcp
