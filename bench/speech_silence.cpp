// What listening costs while nobody speaks: a recognition on a private sound server whose
// default source is the silent speakers' monitor (real-time silence), for 60 s. The
// "cpu_percent" counter is the process's CPU time over the wall time, in percent of one
// core. Goal: under 2 %. The server must not be asked anything.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "audio/speech_session.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace vorda;

namespace {

// A private sound server with silent speakers whose monitor is the default source, in a
// runtime folder of its own (this process's XDG_RUNTIME_DIR points there).
struct QuietServer {
  fs::path folder;
  std::optional<platform::ChildProcess> daemon;
  bool ready = false;

  static int tool(const std::vector<std::string>& argv) {
    auto r = platform::run_process(argv, std::chrono::seconds(10));
    return r ? r->exit_code : -1;
  }

  QuietServer() {
    char tmpl[] = "/tmp/vorda-bench-pulse-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    folder = tmpl;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    auto child = platform::ChildProcess::start(
        {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--system=no",
         "--high-priority=no", "--realtime=no", "--disable-shm=yes", "-L",
         "module-native-protocol-unix auth-anonymous=1", "-L",
         "module-null-sink sink_name=speakers rate=48000 channels=2"},
        platform::ProcessOptions{{}, false, {}, {}, 0});
    if (!child) return;
    daemon = std::move(*child);
    for (int i = 0; i < 500 && !ready; ++i) {
      if (tool({"pactl", "info"}) == 0) ready = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready = ready &&
            tool({"pactl", "load-module", "module-remap-source", "master=speakers.monitor", "source_name=quiet"}) == 0 &&
            tool({"pactl", "set-default-source", "quiet"}) == 0;
  }
  ~QuietServer() {
    if (daemon) daemon->kill_and_wait();
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

fs::path scratch() {
  char tmpl[] = "/tmp/vorda-bench-speech-XXXXXX";
  return ::mkdtemp(tmpl) ? fs::path(tmpl) : fs::path();
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_SpeechListeningToSilence(benchmark::State& state) {
  QuietServer sound;
  if (!sound.ready) {
    state.SkipWithError("the sound server did not start (pulseaudio and pactl are needed)");
    return;
  }
  const fs::path folder = scratch();
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "models");
  fs::copy_file(fs::path(VORDA_BENCH_FAKES) / "whisper_server", folder / "bin" / "whisper-server");
  std::ofstream(folder / "models" / "m.bin") << "model";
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
  std::error_code ec;
  fs::remove_all(folder, ec);
}
BENCHMARK(BM_SpeechListeningToSilence)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
