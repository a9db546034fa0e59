// Logging: one log file "vorda.log" in the log folder, at most 2,000,000 bytes a file;
// every record names the module it comes from. Nothing is ever written to standard
// output, which carries the protocol in the MCP mode.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vorda::log {

inline constexpr std::size_t kMaxLogBytes = 2'000'000;
inline constexpr const char* kLogFileName = "vorda.log";

// Opens the log file in `folder`, which the caller has made (runtime::open_log makes the log
// folder 0700); the files are 0600 whatever the umask. `also_stderr` copies records to
// standard error. Every record is
// flushed as it is written. Until this is called, warnings and errors go to standard error
// only.
void init(const std::filesystem::path& folder, bool also_stderr);

// The logger of one module ("store", "app_lib", "mcp" ...); records carry it as target.
std::shared_ptr<spdlog::logger> get(const std::string& module);

// Flushes every logger (used before the process exits).
void flush();

// A warning that comes back while one state lasts (an engine missing, a peer down): written
// once when the state begins or its text changes, only counted while it repeats, and closed
// with the count when the state clears ("whisper missing; … (repeated 37 times)"). The
// caller's retry timing is its own; only the log lines are folded. Safe from any thread.
class RepeatedWarning {
 public:
  explicit RepeatedWarning(std::string module) : module_(std::move(module)) {}

  // Writes `text` as a warning unless it is the text of the state already written (which is
  // then only counted). A different text ends the old state (with its count) and begins anew.
  void warn(const std::string& text);
  // The state is over: when its text came more than once, writes it again at information
  // level with " (repeated N times)"; forgets it. Without a state it does nothing.
  void clear();
  // Whether a state is open (a warning written and not cleared).
  bool active() const;

 private:
  void close_locked();

  std::string module_;
  mutable std::mutex mu_;
  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace vorda::log
