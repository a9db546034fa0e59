// The recognizer's own cost from the end of an utterance to its final text, with the fake
// `whisper-server` answering at once: the cutter's last frames (the hangover that ends the
// utterance), the WAV encoding, the loopback request and the answer's reading, for a 5 s
// utterance. Goal: at most 100 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "audio/utterance_cutter.h"
#include "audio/whisper_server.h"

namespace fs = std::filesystem;
using namespace vorda;

namespace {

std::vector<float> tone(double secs, float amplitude) {
  std::vector<float> out(static_cast<std::size_t>(secs * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
  return out;
}

void BM_SpeechFinalAfterAFiveSecondUtterance(benchmark::State& state) {
  char tmpl[] = "/tmp/vorda-bench-speech-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const fs::path folder = tmpl;
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "models");
  fs::copy_file(fs::path(VORDA_BENCH_FAKES) / "whisper_server", folder / "bin" / "whisper-server");
  std::ofstream(folder / "models" / "m.bin") << "model";
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};
  audio::WhisperServerOptions options;
  options.poll_interval = std::chrono::milliseconds(10);
  audio::WhisperServer server(folder / "bin" / "whisper-server", folder / "models" / "m.bin", options);
  std::string text;
  if (server.transcribe(tone(1, 0.3f), text)) {
    state.SkipWithError("the fake server did not start");
    return;
  }
  const auto speech = tone(5, 0.3f);
  const auto quiet = tone(1, 0.0f);
  for (auto _ : state) {
    state.PauseTiming();
    audio::UtteranceCutter cutter;
    std::vector<audio::Utterance> done;
    cutter.push(quiet, done);
    cutter.push(speech, done);
    state.ResumeTiming();
    // The quiet after the speech, frame by frame, until the hangover ends the utterance.
    for (std::size_t at = 0; done.empty() && at < quiet.size(); at += audio::UtteranceCutter::kFrame) {
      cutter.push(std::span<const float>(quiet.data() + at, audio::UtteranceCutter::kFrame), done);
    }
    if (done.empty() || server.transcribe(done.front().samples, text)) {
      state.SkipWithError("no final text");
      return;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SpeechFinalAfterAFiveSecondUtterance)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
