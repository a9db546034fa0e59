// Runs the build tree's vorda-dev as a child process, as long as a test waits for any state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::testing {

inline std::string dev_tool_path() { return (binary_dir() / "vorda-dev").string(); }

// Runs `vorda-dev ARGS...` to its end. `limit` only ends a hang: on two cores of a machine at
// load 40 the program's start alone took longer than the 30 to 60 s the tests once gave it. A
// command that runs for a time of its own (a --timeout) is given that time on top.
inline Result<platform::RunOutput> run_dev_tool(std::vector<std::string> args,
                                                const platform::ProcessOptions& options = {},
                                                std::chrono::seconds limit = kStateWait) {
  args.insert(args.begin(), dev_tool_path());
  return platform::run_process(args, limit, options);
}

// `vorda-dev ARGS...` left running, what it prints (output and errors) kept in a file, until the
// test ends it or the object goes (SIGKILL). For a test that waits for something the program
// does in its own time, where a run for a fixed time would count on a busy machine doing it
// within that time.
class RunningDevTool {
 public:
  explicit RunningDevTool(std::vector<std::string> args, platform::ProcessOptions options = {})
      : printed_(fresh_dir("dev-tool") / "printed.txt") {
    write_file(printed_, "");
    options.output_file = printed_;
    args.insert(args.begin(), dev_tool_path());
    auto child = platform::ChildProcess::start(args, options);
    if (child)
      child_ = std::move(*child);
    else
      error_ = child.error();
  }
  ~RunningDevTool() { stop(); }
  RunningDevTool(const RunningDevTool&) = delete;
  RunningDevTool& operator=(const RunningDevTool&) = delete;

  // Why it did not start (empty when it did).
  const std::string& error() const { return error_; }
  std::string printed() const { return read_file(printed_); }
  // Waits (up to kStateWait) until it has printed `text`, or has ended without.
  bool await_printed(const std::string& text) {
    const auto seen = [&] { return printed().find(text) != std::string::npos; };
    wait_until([&] { return seen() || !child_ || !child_->running(); });
    return seen();
  }
  // Kills it (SIGKILL) and waits for its end.
  void stop() {
    if (child_) child_->kill_and_wait();
    child_.reset();
  }

 private:
  std::filesystem::path printed_;
  std::optional<platform::ChildProcess> child_;
  std::string error_;
};

}  // namespace vorda::testing
