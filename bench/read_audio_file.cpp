// `read_audio_file` as the page calls it (through the dispatcher) on a 10 s clip and on a
// 60-minute recording, each beside reading the same file alone in the same run: the ratio
// says what turning the bytes into the answer's JSON text costs; the peak says what one
// answer of that size holds in memory (an hour of clip is about 115 MB, its answer about
// 3.6 bytes of text per byte).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch.h"
#include "audio/pcm.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "util/events.h"

namespace {

namespace fs = std::filesystem;

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

// A data folder of its own with one recording of `secs` seconds in its audio folder.
struct Recording {
  fs::path root;
  fs::path file;
  explicit Recording(long secs) {
    static std::string tmpl;
    if (tmpl.empty()) {
      std::string t = (fs::temp_directory_path() / "vorda-bench-audio-XXXXXX").string();
      if (!::mkdtemp(t.data())) std::abort();
      tmpl = t;
      ::setenv("APPDATA", tmpl.c_str(), 1);
    }
    root = tmpl;
    auto audio = vorda::runtime::audio_dir();
    if (!audio.ok()) std::abort();
    file = *audio / "bench-session" / ("chunk-" + std::to_string(secs) + ".wav");
    fs::create_directories(file.parent_path());
    std::vector<float> samples(static_cast<std::size_t>(secs) * 16'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 400) / 400.0f - 0.5f;
    const auto wav = vorda::audio::wav_from_samples(samples);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                 static_cast<std::streamsize>(wav.size()));
  }
};

Recording& recording(long secs) {
  static std::map<long, std::unique_ptr<Recording>> made;
  auto& r = made[secs];
  if (!r) r = std::make_unique<Recording>(secs);
  return *r;
}

std::vector<char> read_alone(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes(fs::file_size(file));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_ReadAudioFile(benchmark::State& state) {
  Recording& r = recording(state.range(0));
  auto app = vorda::runtime::App::create(std::make_shared<vorda::NullEventSink>());
  const std::string args = nlohmann::json{{"path", r.file.string()}}.dump();
  reset_peak();
  std::size_t answer = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    vorda::commands::Answer a = vorda::app::invoke_command(app, "read_audio_file", args);
    if (!a.ok) state.SkipWithError(a.error.c_str());
    answer = a.json.size();
    benchmark::DoNotOptimize(a.json.data());
  }
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                      static_cast<double>(state.iterations());
  const double peak = static_cast<double>(status_kib("VmHWM:")) / 1024.0;

  const int rounds = 3;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(read_alone(r.file).data());
  const double alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;

  state.counters["file_MiB"] = static_cast<double>(fs::file_size(r.file)) / (1024.0 * 1024.0);
  state.counters["answer_MiB"] = static_cast<double>(answer) / (1024.0 * 1024.0);
  state.counters["read_alone_ms"] = alone * 1000.0;
  state.counters["ratio"] = alone > 0 ? full / alone : 0.0;
  state.counters["peak_MiB"] = peak;
}

}  // namespace

BENCHMARK(BM_ReadAudioFile)->Arg(10)->Arg(3600)->Unit(benchmark::kMillisecond);
