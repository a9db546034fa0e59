/*
 * Runs a program as a child process with its stdin, stdout and stderr on pipes, so that a test can
 * talk to it and collect its exit status. The constructor spawns it, send and close_stdin feed it,
 * and read_line and rest_of_stdout take its output through one shared buffer. Stderr is gathered
 * on the side while read_line and wait run, so that a full stderr pipe does not stall the child.
 * Once wait has reaped the process, the destructor no longer signals its pid.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace vorda::testing {

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  // A write to a child that has exited then fails with an error, which send takes as its end,
  // instead of killing the test process. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  int pin[2], pout[2], perr[2];
  // The child keeps only the dup2 copies, which lose the close-on-exec flag. If it inherited the
  // write end of its own stdin, close_stdin would never give it an end of input.
  if (pipe2(pin, O_CLOEXEC) || pipe2(pout, O_CLOEXEC) || pipe2(perr, O_CLOEXEC)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pin[0], 0);
  posix_spawn_file_actions_adddup2(&fa, pout[1], 1);
  posix_spawn_file_actions_adddup2(&fa, perr[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  // Compares up to and including the '=': an extra HOME=/tmp replaces HOME=/root but leaves
  // HOMEPAGE=x alone.
  auto overridden = [&](const std::string& entry) {
    for (const auto& e : extra_env)
      if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  // Pointers are taken only once env_store is complete, since its growth could move the strings.
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held these write ends, reads of the child's output would never reach the end.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  in_ = pin[1];
  out_ = pout[0];
  errfd_ = perr[0];
  fcntl(errfd_, F_SETFL, O_NONBLOCK);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
}

Child::~Child() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, errfd_})
    if (fd >= 0) close(fd);
}

void Child::send(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(in_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Child::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::drain_stderr(bool block) {
  char buf[4096];
  for (;;) {
    if (block) {
      pollfd p{errfd_, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) return;
    }
    ssize_t n = read(errfd_, buf, sizeof buf);
    if (n <= 0) return;
    err_.append(buf, static_cast<std::size_t>(n));
  }
}

// Gives nullopt on timeout, end of output or error; an unfinished line stays buffered for
// rest_of_stdout.
std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = outbuf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outbuf_.substr(0, nl);
      outbuf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    outbuf_.append(buf, static_cast<std::size_t>(n));
    drain_stderr(false);
  }
}

int Child::wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Exit code 3 gives 3; death by SIGKILL (9) gives 137. A timeout gives -1.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      drain_stderr(true);
      return status_;
    }
    drain_stderr(false);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
      return -1;
    }
    usleep(5000);
  }
}

// Needs a child not yet reaped, as its /proc entry goes with it; otherwise -1.
long Child::peak_rss_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Child::rest_of_stdout() {
  char buf[65536];
  for (;;) {
    pollfd p{out_, POLLIN, 0};
    // After the exit, late output gets up to a second per poll; before it, only what is ready is
    // taken.
    if (poll(&p, 1, exited_ ? 1000 : 0) <= 0) break;
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    outbuf_.append(buf, static_cast<std::size_t>(n));
  }
  std::string s = std::move(outbuf_);
  outbuf_.clear();
  return s;
}

}  // namespace vorda::testing
