// What listening costs while nobody speaks: a recognition on a private sound server whose
// default source is the silent speakers' monitor (real-time silence), for 60 s. The
// "cpu_percent" counter is the process's CPU time over the wall time, in percent of one
// core. Goal: under 2 %. The server must not be asked anything.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/speech_session.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace vorda;

namespace {

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_SpeechListeningToSilence(benchmark::State& state) {
  if (auto why = testing::pulse_daemon_missing(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  testing::PulseDaemon daemon(testing::PulseDaemonOptions{true, false});
  if (!daemon.ready() ||
      daemon.run_tool({"pactl", "load-module", "module-remap-source", "master=speakers.monitor", "source_name=quiet"}) != 0 ||
      daemon.run_tool({"pactl", "set-default-source", "quiet"}) != 0) {
    state.SkipWithError("the sound server did not start");
    return;
  }
  const fs::path folder = testing::fresh_dir("bench-silence");
  fs::create_directories(folder / "bin");
  fs::copy_file(fs::path(VORDA_BENCH_FAKES) / "whisper_server", folder / "bin" / "whisper-server");
  testing::write_file(folder / "models" / "m.bin", "model");
  audio::RecognizerTuning tuning;
  tuning.no_speech = std::chrono::seconds(3600);
  auto server = std::make_shared<audio::WhisperServer>(folder / "bin" / "whisper-server", folder / "models" / "m.bin");
  for (auto _ : state) {
    audio::SpeechRecognizer recognizer(server, tuning);
    recognizer.start(1, audio::RecognitionSettings{true, true, "en-US"}, [](std::uint64_t, const nlohmann::json&) {});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // connected and recording
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu0) / wall;
    state.counters["server_starts"] = server->starts();
    recognizer.abort(1);
  }
}
BENCHMARK(BM_SpeechListeningToSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
