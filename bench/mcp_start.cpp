// From start to the first answer of `initialize`: `vorda --mcp` (data folder and database
// opened) against `vorda-dev mcp-echo` (the same protocol code, no database), both started
// the same way in the same run. "ratio" is vorda's time over the other's; the desktop
// libraries are no part of vorda's start.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/paths.h"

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
  const auto run = vorda::bench::run_program(argv, appdata(), kInit, 1);
  if (run.out.find("\"result\"") == std::string::npos) throw std::runtime_error(argv[0] + " gave no answer");
  return run.first_answer_seconds;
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
