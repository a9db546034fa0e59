// A program the benchmarks drive through pipes on its standard input and output, and what
// its /proc entry says of its memory.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace vorda::bench {

// One entry of /proc/PID/status in MiB ("VmHWM:", "VmRSS:"); 0 when the process is gone.
inline double status_mib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}

// The time the process's threads have run on a processor so far, in seconds (the first
// figure of each /proc/PID/task/TID/schedstat, in nanoseconds); threads that have ended count
// no more.
inline double cpu_seconds(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e9;
}

// A program with pipes on its standard input and output (standard error to /dev/null).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::filesystem::path& appdata)
      : pid_(spawn_piped(argv, appdata, in_, out_)) {}
  ~Program() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) throw std::runtime_error("the program stopped reading");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The next line (its bytes kept up to `keep`, its length in `length`).
  std::string read_line(std::size_t* length = nullptr, std::size_t keep = 1 << 20) {
    std::string line;
    std::size_t size = 0;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        size += nl;
        if (line.size() < keep) line.append(buffer_, 0, std::min(nl, keep - line.size()));
        buffer_.erase(0, nl + 1);
        break;
      }
      size += buffer_.size();
      if (line.size() < keep) line.append(buffer_, 0, std::min(buffer_.size(), keep - line.size()));
      buffer_.clear();
      // Reads of up to 1 MiB, as a client expecting large answers makes them.
      chunk_.resize(1 << 20);
      const ssize_t n = ::read(out_, chunk_.data(), chunk_.size());
      if (n <= 0) throw std::runtime_error("the program ended its output");
      buffer_.append(chunk_.data(), static_cast<std::size_t>(n));
    }
    if (length) *length = size;
    return line;
  }
  // Waits for the end; the exit status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid() const { return pid_; }
  int input_fd() const { return in_; }

 private:
  int in_ = -1, out_ = -1;
  pid_t pid_ = -1;
  std::string buffer_;
  std::vector<char> chunk_;
};

}  // namespace vorda::bench
