// Child processes and the ending of stale ones.
//
// Children are started with fork/exec from an argument vector (never a shell string),
// standard input from /dev/null, and by default at a lower priority (nice +10), the
// Linux form of "below normal priority without a console window".
//
// Children end with vorda, however it ends: each is started with PR_SET_PDEATHSIG (SIGKILL),
// and one whose parent died before that took hold ends at once. The kernel sends that signal
// when the *thread* that forked ends, so the long-lived children of ChildProcess::start are
// forked by one thread that lives as long as the process; run_process forks on its caller,
// which waits for the child anyway.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vorda::platform {

struct ProcessOptions {
  std::filesystem::path working_dir;  // empty: the caller's
  bool lower_priority = true;         // nice +10
  // Variables set (or replaced) in the child's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Where a started child's standard output and error go (appended); empty: /dev/null.
  std::filesystem::path output_file;
  // run_process: the most bytes kept of each output pipe (the rest is read and dropped);
  // 0 keeps everything.
  std::size_t max_output = 0;
  // The child is killed when this process ends.
  bool end_with_parent = true;
};

// LD_LIBRARY_PATH with `folder` first (then the value this process has), for a program
// whose shared libraries lie beside it.
std::pair<std::string, std::string> library_path_env(const std::filesystem::path& folder);

// A started child. Dropping the handle leaves the process running (and unreaped).
class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH) with the given arguments.
  static Result<ChildProcess> start(const std::vector<std::string>& argv, const ProcessOptions& options = {});

  pid_t pid() const { return pid_; }
  // Whether it still runs; reaps it when it has ended.
  bool running();
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  int wait();
  // SIGKILL (a failure ignored) and wait.
  int kill_and_wait();
  // Once it has ended (running() false or wait() done): the signal that ended it, else 0.
  int term_signal() const { return signal_; }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
  int signal_ = 0;
};

struct RunOutput {
  int exit_code = -1;      // the exit status; -1 when ended by a signal
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // killed because the time limit passed
  std::string out;
  std::string err;
};

// Runs a child to its end, draining both its output pipes; after `time_limit` it is
// killed (SIGKILL) and `timed_out` set. The error is a failure to start it.
Result<RunOutput> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                              const ProcessOptions& options = {});

// Processes of this user (real uid) whose executable is named `name` and lies in
// `folder` or below it (paths compared as canonical paths), this process excluded.
std::vector<pid_t> find_processes_in(const std::filesystem::path& folder, std::string_view name);

// Ends those processes and every process of this user descending from them, with
// SIGKILL, and waits (up to `wait_limit`) until they are gone. Answers how many were
// signalled. Nothing outside `folder` is touched.
int end_processes_in(const std::filesystem::path& folder, std::string_view name,
                     std::chrono::milliseconds wait_limit = std::chrono::seconds(3));

}  // namespace vorda::platform
