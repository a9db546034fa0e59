// From start to the first answer of `initialize`: `vorda --mcp` (data folder and database
// opened) against `vorda-dev mcp-echo` (the same protocol code, no database), both started
// the same way in the same run. "ratio" is vorda's time over the other's; the desktop
// libraries are no part of vorda's start.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

fs::path build_dir() { return vorda::platform::current_exe().parent_path().parent_path(); }

// A data folder of its own, as after the desktop application's first start; removed at exit.
struct BenchFolder {
  fs::path dir;
  BenchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vorda-bench-mcp-" + std::to_string(::getpid()));
    fs::create_directories(dir / "app.vorda");
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const std::string& appdata() {
  static const BenchFolder folder;
  static const std::string dir = folder.dir.string();
  return dir;
}

// Starts the program, sends `initialize` and answers the seconds until the answer's line.
double first_answer(const std::vector<std::string>& argv) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("APPDATA=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("APPDATA=" + appdata());
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  if (::write(in[1], kInit, std::char_traits<char>::length(kInit)) < 0) throw std::runtime_error("write");
  std::string got;
  char buf[4096];
  while (got.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(in[1]);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  if (got.find("\"result\"") == std::string::npos) throw std::runtime_error(argv[0] + " gave no answer");
  return seconds;
}

const std::vector<std::string>& vorda_mcp() {
  static const std::vector<std::string> a{(build_dir() / "vorda").string(), "--mcp"};
  return a;
}
const std::vector<std::string>& echo() {
  static const std::vector<std::string> a{(build_dir() / "vorda-dev").string(), "mcp-echo"};
  return a;
}

void BM_FirstAnswer(benchmark::State& state, const std::vector<std::string>& (*program)()) {
  for (auto _ : state) state.SetIterationTime(first_answer(program()));
}

// Both programs in turn, so a busy machine weighs on both alike.
void BM_FirstAnswerRatio(benchmark::State& state) {
  double vorda = 0, other = 0;
  for (auto _ : state) {
    vorda += first_answer(vorda_mcp());
    other += first_answer(echo());
  }
  state.counters["vorda_ms"] = 1000 * vorda / static_cast<double>(state.iterations());
  state.counters["echo_ms"] = 1000 * other / static_cast<double>(state.iterations());
  state.counters["ratio"] = vorda / other;
}

BENCHMARK_CAPTURE(BM_FirstAnswer, vorda_mcp, vorda_mcp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstAnswer, vorda_dev_mcp_echo, echo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstAnswerRatio)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
