// One blocking completion for the organizer's foreground work (note chat, reprocessing,
// work orders, catch-up questions, the one-shot question): the organize job's engine first
// and, when that fails while neither the local chat server nor a cloud engine can answer,
// one run of the command-line runner `llama-cli` on the prompt, given enough free memory.
//
// The whole call runs under the llm lock (organizer/llm_lock.h), so at most one such
// completion runs at a time. A runner attempt has a time limit (600 s unless changed):
// a run that hangs is killed and reaped, so it never keeps the lock for good.
//
// The prompt reaches the runner through a file: created exclusively (never through a
// link), readable by this user only, in $XDG_RUNTIME_DIR (else the data folder), and
// deleted after each attempt, whatever happened.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::organizer {

// The organize engine as the callers resolve it: the runner program and the local organize
// model (`engines::resolve_organize_engine`; "cloud" for both when the job runs in the cloud).
struct OrganizeEngine {
  std::string runner;
  std::string model;
  bool operator==(const OrganizeEngine&) const = default;
};

// `engines::resolve_organize_engine` as an `OrganizeEngine`.
Result<OrganizeEngine> resolve_organize_engine();

// Token limits of the callers.
inline constexpr std::uint32_t kChatTokens = 900;
inline constexpr std::uint32_t kReprocessTokens = 900;
inline constexpr std::uint32_t kReprocessRetryTokens = 500;
inline constexpr std::uint32_t kWorkOrderTokens = 350;
inline constexpr std::uint32_t kCatchupTokens = 400;
inline constexpr std::uint32_t kAskTokens = 500;

inline constexpr double kRunnerMinFreeGib = 14.0;
inline constexpr std::size_t kRunnerOutputCap = std::size_t{1} << 20;

struct RunnerTuning {
  std::chrono::milliseconds time_limit{600'000};  // per attempt
};
RunnerTuning runner_tuning();
void set_runner_tuning(const RunnerTuning& tuning);

// The runner's arguments (without the program): 18 with the GPU pair, 16 without it.
std::vector<std::string> runner_args(const std::string& model, std::uint32_t n_predict,
                                     const std::filesystem::path& prompt_file, bool gpu);

// The folder of the prompt files: $XDG_RUNTIME_DIR when it is set and a folder, else the
// data folder.
Result<std::filesystem::path> prompt_file_dir();

// The completion text (the engine's as received; the runner's trimmed), or an error text.
Result<std::string> llm_complete(const OrganizeEngine& engine, std::string_view prompt, std::uint32_t n_predict);

}  // namespace vorda::organizer
