// A child process with pipes on its standard input, output and error, for driving the
// MCP server exactly as a client does.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

namespace vorda::testing {

// The notification a client sends once the server has answered its initialize request.
inline constexpr const char* kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& bytes);
  void send_line(const std::string& line) { send(line + "\n"); }
  void close_stdin();
  // The next line of standard output (without its line break); none at end or time-out. The
  // time-outs only end a hang: a busy machine answers far later than a quiet one.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kStateWait);
  // Waits for the exit and returns its status (-1 on time-out, the child is then killed).
  int wait(std::chrono::milliseconds timeout = kStateWait);
  // Everything the child wrote on standard output / error (read to the end after wait()).
  std::string rest_of_stdout();
  const std::string& stderr_text() const { return err_; }
  // The running child's peak resident memory so far in KiB (VmHWM, what getrusage reports as
  // ru_maxrss of the process itself), or -1. Read while it runs: the figure a parent gets after
  // wait() also counts the memory of the process that started it.
  long peak_rss_kib() const;
  int pid() const { return pid_; }
  // The write end of the child's standard input (-1 once closed).
  int stdin_fd() const { return in_; }

 private:
  void drain_stderr(bool block);
  int pid_ = -1;
  int in_ = -1, out_ = -1, errfd_ = -1;
  std::string outbuf_, err_;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace vorda::testing
