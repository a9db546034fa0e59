/*
 * Runs one completion to its end under the llm lock, through the configured engine or, failing
 * that, a local command-line runner. The fallback is reached only after a chain of refusals: a
 * healthy local server, a cloud engine, too little free memory, or a server program in the
 * runner's place. The runner then gets the prompt as a private file and is tried on the GPU first
 * and once more on the CPU if it exits with an error. The time limit is the one setting shared
 * between threads and has its own mutex.
 */
#include "organizer/blocking_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "engines/completions.h"
#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "organizer/llm_lock.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "runtime/data_dir.h"
#include "util/log.h"
#include "util/text.h"
#include "util/uuid.h"

namespace vorda::organizer {

namespace fs = std::filesystem;

namespace {

// Guards g_tuning alone. The accessors copy the value in and out, so no run holds this mutex while
// it works.
std::mutex g_tuning_mu;
RunnerTuning g_tuning;

std::string os_error(int code) { return std::strerror(code); }

// Writes the prompt to a file of its own: created exclusively, never through a link, 0600.
Status write_prompt_file(const fs::path& path, std::string_view prompt) {
  // O_EXCL makes an existing path an error instead of overwriting it, and O_CLOEXEC keeps the
  // descriptor from the child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error(errno));
  ::fchmod(fd, 0600);  // whatever the umask did
  std::size_t done = 0;
  // write may take only part of the data: if 4096 of 10000 bytes are taken, the next round starts
  // at offset 4096. A call interrupted by a signal is repeated from the same place.
  while (done < prompt.size()) {
    ssize_t n = ::write(fd, prompt.data() + done, prompt.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink can overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return err(os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors show up only at close. The file is then removed, so the runner is never
  // started on a prompt that may be incomplete.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return err(os_error(e));
  }
  return {};
}

// The free physical memory in GiB; none when it could not be measured (then unlimited).
std::optional<double> free_memory_gib() {
  auto ram = platform::machine()->ram();
  if (ram.total_gb <= 0) return std::nullopt;
  return ram.available_gb;
}

// When started is false, start_error tells why and out stays at its defaults; otherwise out holds
// the run's result.
struct Attempt {
  bool started = false;
  std::string start_error;
  platform::RunOutput out;
  std::chrono::milliseconds time_limit{0};  // the limit this run had
};

// One runner attempt: the prompt file made, the runner run to its end (or its time limit),
// the file deleted on every path.
Result<Attempt> run_attempt(const OrganizeEngine& engine, const fs::path& prompt_path, std::string_view prompt,
                            std::uint32_t n_predict, bool gpu) {
  // A prompt file that cannot be written is the only error returned as such; a runner that fails
  // to start is reported inside the Attempt.
  if (auto w = write_prompt_file(prompt_path, prompt); !w) return std::move(w).take_error();
  std::vector<std::string> argv{engine.runner};
  for (auto& a : runner_args(engine.model, n_predict, prompt_path, gpu)) argv.push_back(std::move(a));
  platform::ProcessOptions options;
  options.lower_priority = true;
  options.max_output = kRunnerOutputCap;
  // Names the runner's own folder for the library path, so shared libraries lying beside the
  // program can be found.
  options.env = {platform::library_path_env(fs::path(engine.runner).parent_path())};
  Attempt a;
  // Read once and kept with the attempt, so a change of the tuning during the run affects neither
  // this run nor its timeout text.
  a.time_limit = runner_tuning().time_limit;
  auto run = platform::run_process(argv, a.time_limit, options);
  std::error_code ec;
  fs::remove(prompt_path, ec);  // a failed delete is ignored
  if (!run) {
    a.start_error = run.error();
    return a;
  }
  a.started = true;
  a.out = std::move(*run);
  return a;
}

// Names the limit the run had, not the one set now.
std::string timed_out_text(const Attempt& a) {
  // Whole seconds, rounded down: 600000 ms reads as 600 s, 1500 ms as 1 s.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(a.time_limit).count();
  return fmt::format("llama failed: timed out after {} s", secs);
}

bool is_server_program(const std::string& runner) {
  // Only the file name counts, and as a prefix, so names with a suffix after "llama-server" match
  // too.
  const std::string name = fs::path(runner).filename().string();
  return text::starts_with(name, "llama-server");
}

}  // namespace

Result<OrganizeEngine> resolve_organize_engine() {
  auto r = engines::resolve_organize_engine();
  if (!r) return std::move(r).take_error();
  return OrganizeEngine{r->first, r->second};
}

RunnerTuning runner_tuning() {
  std::lock_guard lock(g_tuning_mu);
  return g_tuning;
}

void set_runner_tuning(const RunnerTuning& tuning) {
  std::lock_guard lock(g_tuning_mu);
  g_tuning = tuning;
}

std::vector<std::string> runner_args(const std::string& model, std::uint32_t n_predict, const fs::path& prompt_file,
                                     bool gpu) {
  std::vector<std::string> a{"-m", model, "-n", std::to_string(n_predict)};
  if (gpu) {
    a.push_back("-ngl");
    a.push_back("99");
  }
  // "-f" has to stay last in this list, because the path pushed next is its value.
  for (const char* s : {"--main-gpu", "0", "-c", "8192", "--temp", "0.2", "-f"}) a.push_back(s);
  a.push_back(prompt_file.string());
  for (const char* s : {"--no-conversation", "--no-display-prompt", "-st", "--simple-io"}) a.push_back(s);
  return a;
}

Result<fs::path> prompt_file_dir() {
  // A relative or empty value is passed over, and so is a path that cannot be examined:
  // is_directory then returns false instead of throwing.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/') {
    std::error_code ec;
    if (fs::is_directory(rt, ec)) return fs::path(rt);
  }
  return runtime::resolve_data_dir();
}

Result<std::string> llm_complete(const OrganizeEngine& engine, std::string_view prompt, std::uint32_t n_predict) {
  // Held until the function returns, over the engine call and both runner attempts. A GPU run that
  // fails just before its limit, followed by a full CPU run, can hold it for about 1200 s at the
  // default limit.
  auto guard = llm_lock().lock();
  if (!guard) return std::move(guard).take_error();
  auto log = log::get("organizer");

  // Clamped before the cast, so a count above INT32_MAX, such as 3000000000, becomes 2147483647
  // and not a negative number.
  const auto limit = static_cast<std::int32_t>(std::min<std::uint32_t>(n_predict, INT32_MAX));
  auto answer = engines::blocking_completion(prompt, limit);
  if (answer) return answer;
  std::string e = answer.error();

  // With the server up, the failure has another cause than a missing server, and the runner would
  // load a model of its own beside it.
  if (engines::llama_server_healthy(engines::local_server_tuning().chat_port)) {
    log->warn("llama-cli fallback refused: llama-server is healthy, error was: {}", e);
    return err(e);
  }
  if (engines::ready_cloud_config()) return err(e);
  // A job that runs in the cloud has no local runner to fall back to.
  if (engine.runner == "cloud") return err(e);

  auto free_gib = free_memory_gib();
  // An unknown amount passes. Measured memory of 13.9 is refused, exactly 14.0 goes on.
  if (free_gib && *free_gib < kRunnerMinFreeGib) {
    log->warn("llama-cli fallback refused: only {:.1f} GB RAM free (need ~14 GB for the model)", *free_gib);
    return err(fmt::format("LLM server down and too little free RAM for CLI fallback: {}", e));
  }
  log->warn("warm llm down ({}) — one-shot llama-cli fallback ({} GB RAM free)", e,
            free_gib ? fmt::format("{:.1f}", *free_gib) : std::string("unknown"));
  // The server program is no runner: it would serve forever instead of answering once.
  if (is_server_program(engine.runner)) return err(runtime::tool_missing_text("llama-cli", runtime::kLlamaFolder));

  auto dir = prompt_file_dir();
  if (!dir) return std::move(dir).take_error();
  // A fresh random name for each call, since the exclusive creation would fail on a path already
  // in use.
  const fs::path prompt_path = *dir / fmt::format("vorda-prompt-{}.txt", uuid_v4());

  auto first = run_attempt(engine, prompt_path, prompt, n_predict, true);
  if (!first) return std::move(first).take_error();
  if (!first->started) return err("Failed to run llama: " + first->start_error);
  // A timeout or a failed start ends the call; only a non-zero exit leads to the CPU attempt.
  if (first->out.timed_out) return err(timed_out_text(*first));
  // Exit code 0 counts as success even with empty output, so callers have to check for a blank
  // answer themselves.
  if (first->out.exit_code == 0) return text::trim(text::lossy_utf8(first->out.out));

  log->warn("llama-cli failed on the GPU (exit {}), retrying on the CPU", first->out.exit_code);
  // The same path serves again because the first attempt removed its file; one left behind would
  // make the exclusive creation fail.
  auto retry = run_attempt(engine, prompt_path, prompt, n_predict, false);
  if (!retry) return std::move(retry).take_error();
  if (!retry->started) return err("Failed to run llama cpu: " + retry->start_error);
  if (retry->out.timed_out) return err(timed_out_text(*retry));
  if (retry->out.exit_code == 0) return text::trim(text::lossy_utf8(retry->out.out));
  return err("llama failed: " + text::lossy_utf8(retry->out.err));
}

}  // namespace vorda::organizer
