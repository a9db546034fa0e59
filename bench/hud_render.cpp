// One frame of the dictation heads-up marker. The HUD draws a frame every 16 ms while it is
// shown, on its own thread; a frame should cost a small part of that.
#include <benchmark/benchmark.h>

#include <vector>

#include "dictation/hud.h"

namespace {

using vorda::dictation::HudPhase;

void frames(benchmark::State& state, HudPhase phase) {
  std::vector<std::uint8_t> buffer(vorda::dictation::kHudBufferBytes);
  float t = 0;
  for (auto _ : state) {
    vorda::dictation::render_hud(buffer, t, 18, phase);
    benchmark::DoNotOptimize(buffer.data());
    t += 0.016f;
  }
}

void BM_HudWaveform(benchmark::State& state) { frames(state, HudPhase::hear); }
void BM_HudScribble(benchmark::State& state) { frames(state, HudPhase::write); }

BENCHMARK(BM_HudWaveform);
BENCHMARK(BM_HudScribble);

}  // namespace
