// Logging: one log file "vorda.log" in the log folder, at most 2,000,000 bytes a file;
// every record names the module it comes from. Nothing is ever written to standard
// output, which carries the protocol in the MCP mode.
#pragma once

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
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

}  // namespace vorda::log
