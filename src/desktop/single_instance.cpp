/*
 * Makes one process the running instance for a lock file and lets later starts hand it their
 * arguments. `acquire` tries a non-blocking flock: the winner binds the socket and starts a thread
 * in `listen_loop`, the loser goes through `tell_running`. Their talk is one JSON line in one
 * direction and `ok` in the other, both read by `read_line` under a time limit. `release` takes
 * everything down in a fixed order: thread, socket, lock.
 */
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "json/writer.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace vorda::desktop {
namespace {

// Checked before each read, so a line can pass it by less than one 4096-byte buffer; with no
// newline by then, `read_line` fails.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kConnectPatience = std::chrono::seconds(5);
constexpr int kReplyTimeoutMs = 5000;

// `sun_path` must also hold the closing NUL, hence `>=`: with Linux's 108 bytes, a path of 107
// characters fits and one of 108 is refused instead of being cut short.
Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return err("the single-instance socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// `send` may take only part of the data, so `off` advances until all of it is out. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE, which would end the process by
// default.
bool write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to a newline (not included) within the time limit.
bool read_line(int fd, std::string& line, int timeout_ms) {
  // One deadline covers the whole line: each poll gets only the time left, so a peer sending byte
  // by byte does not extend the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (line.size() < kMaxMessage) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
  }
  return false;
}

Status tell_running(const fs::path& socket_path, const SecondStart& self) {
  auto addr = socket_address(socket_path);
  if (!addr.ok()) return std::move(addr).take_error();
  nlohmann::json msg{{"args", self.args}, {"cwd", self.cwd}};
  // JSON escapes a newline inside an argument, so the one appended here is what ends the message
  // for `read_line` on the other side.
  const std::string line = json::dump(msg) + "\n";
  auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  std::string last_error;
  // The running instance takes the lock before it binds the socket: wait for it briefly.
  while (std::chrono::steady_clock::now() < give_up) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(std::string("socket: ") + std::strerror(errno));
    // Only a failed connect is tried again, every 50 ms for up to 5 seconds. Once connected there
    // is no second try, since the running instance may already have acted on the message.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
      std::string reply;
      bool ok = write_all(fd, line) && read_line(fd, reply, kReplyTimeoutMs) && reply == "ok";
      ::close(fd);
      if (ok) return {};
      return err("the running vorda did not answer");
    }
    // Taken before `close`, which may change errno.
    last_error = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return err("cannot reach the running vorda: " + last_error);
}

}  // namespace

fs::path SingleInstance::default_dir() {
  // The test for a leading '/' skips empty and relative values. When no variable is usable, the
  // empty path makes `acquire` fail.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') return rt;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return fs::path(cache) / "app.vorda";
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".cache" / "app.vorda";
  return {};
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const fs::path& dir, const std::string& name,
                                                                const SecondStart& self, OnSecondStart on_second) {
  if (dir.empty()) return err("no folder for the single-instance lock");
  std::error_code ec;
  // Mode 0700 is set only on a folder created here; an existing one keeps its mode.
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return err("cannot create " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
  }
  std::unique_ptr<SingleInstance> si(new SingleInstance);
  si->socket_path_ = dir / (name + ".sock");
  const fs::path lock_path = dir / (name + ".lock");
  // O_CLOEXEC matters for the lock: a flock belongs to the open file, so a program started from
  // here that inherited the descriptor could keep it held after this process ends.
  si->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (si->lock_fd_ < 0) return err("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file does
  // not block the next start.
  if (::flock(si->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return err("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
    ::close(si->lock_fd_);
    // Keeps `release` from closing the same number twice. With no thread and no listening socket
    // either, a Secondary's destructor leaves the running instance's socket file alone.
    si->lock_fd_ = -1;
    auto told = tell_running(si->socket_path_, self);
    if (!told.ok()) return std::move(told).take_error();
    si->role_ = Role::Secondary;
    return si;
  }

  // We hold the lock: any socket left behind belongs to an instance that has ended.
  auto addr = socket_address(si->socket_path_);
  if (!addr.ok()) return std::move(addr).take_error();
  ::unlink(si->socket_path_.c_str());
  si->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (si->listen_fd_ < 0) return err(std::string("socket: ") + std::strerror(errno));
  // The umask gives the socket file owner-only access from the moment `bind` creates it. It
  // applies to the whole process, so the old value returns right after.
  mode_t old = ::umask(0077);
  int bound = ::bind(si->listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
  ::umask(old);
  if (bound != 0 || ::listen(si->listen_fd_, 8) != 0) {
    return err("cannot listen on " + si->socket_path_.string() + ": " + std::strerror(errno));
  }
  if (::pipe2(si->wake_pipe_, O_CLOEXEC) != 0) return err(std::string("pipe: ") + std::strerror(errno));
  si->role_ = Role::Primary;
  // Set before the thread starts, because the thread reads it without a lock. The raw pointer
  // stays good since `release` joins the thread before the object goes.
  si->on_second_ = std::move(on_second);
  si->thread_ = std::thread([p = si.get()] { p->listen_loop(); });
  return si;
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the socket, so a shutdown goes ahead of a waiting
    // connection.
    if (r < 0 || fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
    ::close(fd);
  }
}

void SingleInstance::serve_one(int fd) {
  // Only this user's own processes may ask (the folder is private too).
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
  std::string line;
  if (!read_line(fd, line, kReplyTimeoutMs)) return;
  SecondStart start;
  auto msg = nlohmann::json::parse(line, nullptr, false);
  if (msg.is_object()) {
    if (auto a = msg.find("args"); a != msg.end() && a->is_array()) {
      for (const auto& v : *a)
        if (v.is_string()) start.args.push_back(v.get<std::string>());
    }
    if (auto c = msg.find("cwd"); c != msg.end() && c->is_string()) start.cwd = c->get<std::string>();
  }
  // Runs before the `ok`, so a slow callback uses up the 5 seconds the later start waits for its
  // reply. A line that is not a JSON object still gets here, with empty arguments and folder.
  if (on_second_) on_second_(start);
  write_all(fd, "ok\n");
}

// May be called repeatedly, as each part is reset once released. It must not be called from
// `on_second_`, which runs on the thread joined here. The join comes before the descriptors that
// thread polls are closed, and the socket file goes while the lock is still held, so a new
// instance's socket cannot be the one removed.
void SingleInstance::release() {
  if (thread_.joinable()) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace vorda::desktop
