// A program the benchmarks drive through pipes on its standard input and output, and what
// its /proc entry says of its memory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vorda::bench {

// One entry of /proc/PID/status in MiB ("VmHWM:", "VmRSS:"); 0 when the process is gone.
inline double status_mib(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}

// A program with pipes on its standard input and output (standard error to /dev/null).
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::filesystem::path& appdata) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("APPDATA=", 0) != 0) env.emplace_back(*e);
    env.push_back("APPDATA=" + appdata.string());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    in_ = in[1];
    out_ = out[0];
  }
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
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::vector<char> chunk_;
};

}  // namespace vorda::bench
