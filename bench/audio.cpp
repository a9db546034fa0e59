// The audio paths that run all the time or on a whole hour of sound, each beside a plain
// copy of the same bytes, so the ratio says what the work costs over moving the data:
//   - one hour of 20 ms packets of 48 kHz stereo floats, downmixed and resampled to 16 kHz
//     mono (what the capture loops do to every packet);
//   - `lookback_wav(3600)` on a full ring (an hour cut into 360 clips).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "audio/lookback.h"
#include "audio/pcm.h"

namespace {

using namespace vorda::audio;

constexpr std::size_t kPacketFrames = 960;  // 20 ms at 48 kHz
constexpr std::size_t kPacketsPerHour = 3600 * 50;

std::vector<float> packet() {
  std::vector<float> p(kPacketFrames * 2);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
  return p;
}

void BM_HourOfPacketsTo16kMono(benchmark::State& state) {
  const auto p = packet();
  for (auto _ : state) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < kPacketsPerHour; ++i) {
      auto mono = downmix_to_mono(p, 2);
      auto out = resample_to_16k(mono, 48000);
      total += out.size();
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::DoNotOptimize(total);
  }
}

void BM_HourOfPacketsPlainCopy(benchmark::State& state) {
  const auto p = packet();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPacketsPerHour; ++i) {
      std::vector<float> copy(p.size());
      std::memcpy(copy.data(), p.data(), p.size() * sizeof(float));
      benchmark::DoNotOptimize(copy.data());
    }
  }
}

SharedRing& full_ring() {
  static SharedRing* ring = [] {
    auto* r = new SharedRing;
    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<float>(i % 321) / 321.0f - 0.5f;
    for (int s = 0; s < 3600; ++s) push_lookback_samples(*r, second);
    return r;
  }();
  return *ring;
}

void BM_LookbackHourOfClips(benchmark::State& state) {
  auto& ring = full_ring();
  for (auto _ : state) {
    auto clips = cut_lookback_clips(lookback_samples(ring, 3600));
    benchmark::DoNotOptimize(clips.data());
  }
}

void BM_LookbackHourPlainCopy(benchmark::State& state) {
  auto& ring = full_ring();
  for (auto _ : state) {
    auto g = ring.mu.lock();
    auto copy = ring.ring.newest(kLookbackMaxSamples);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_HourOfPacketsTo16kMono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HourOfPacketsPlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookbackHourOfClips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookbackHourPlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
