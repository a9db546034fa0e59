// Drawing the heads-up marker: 32-bit floating-point arithmetic throughout, into a
// premultiplied B, G, R, A buffer of 240 × 32 pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dictation/hud.h"

namespace vorda::dictation {
namespace {

// Channels run from 0 to 255 and are not premultiplied; blend multiplies them by the coverage.
struct Rgb {
  float r, g, b;
};
constexpr Rgb kHalo{3, 28, 30};
constexpr Rgb kNormal{234, 241, 241};
constexpr Rgb kAccent{247, 172, 152};

struct Stroke {
  float x0, y0, x1, y1;
};

// The twelve glyphs of the scribble, in units of the marker height.
const std::vector<Stroke>& glyph(int i) {
  static const std::vector<Stroke> glyphs[12] = {
      {{0.5f, 0.18f, 0.22f, 0.42f}, {0.5f, 0.18f, 0.78f, 0.42f}, {0.28f, 0.48f, 0.72f, 0.48f},
       {0.28f, 0.48f, 0.32f, 0.92f}, {0.72f, 0.48f, 0.68f, 0.92f}, {0.32f, 0.92f, 0.68f, 0.92f}},
      {{0.22f, 0.12f, 0.22f, 0.92f}, {0.5f, 0.08f, 0.5f, 0.92f}, {0.78f, 0.16f, 0.78f, 0.92f}},
      {{0.1f, 0.5f, 0.5f, 0.28f}, {0.5f, 0.28f, 0.9f, 0.5f}, {0.9f, 0.5f, 0.5f, 0.72f}, {0.5f, 0.72f, 0.1f, 0.5f},
       {0.42f, 0.5f, 0.58f, 0.5f}},
      {{0.22f, 0.55f, 0.7f, 0.4f}, {0.7f, 0.4f, 0.86f, 0.22f}, {0.22f, 0.55f, 0.28f, 0.9f}, {0.7f, 0.4f, 0.62f, 0.9f}},
      {{0.08f, 0.38f, 0.28f, 0.22f}, {0.28f, 0.22f, 0.5f, 0.38f}, {0.5f, 0.38f, 0.72f, 0.22f},
       {0.72f, 0.22f, 0.92f, 0.38f}, {0.08f, 0.7f, 0.28f, 0.54f}, {0.28f, 0.54f, 0.5f, 0.7f},
       {0.5f, 0.7f, 0.72f, 0.54f}, {0.72f, 0.54f, 0.92f, 0.7f}},
      {{0.42f, 0.12f, 0.42f, 0.55f}, {0.42f, 0.55f, 0.78f, 0.55f}, {0.42f, 0.55f, 0.38f, 0.92f},
       {0.78f, 0.55f, 0.82f, 0.92f}, {0.34f, 0.12f, 0.5f, 0.12f}},
      {{0.12f, 0.7f, 0.5f, 0.22f}, {0.5f, 0.22f, 0.88f, 0.7f}, {0.12f, 0.7f, 0.88f, 0.7f}},
      {{0.12f, 0.28f, 0.38f, 0.52f}, {0.38f, 0.52f, 0.62f, 0.28f}, {0.62f, 0.28f, 0.88f, 0.72f}},
      {{0.5f, 0.22f, 0.78f, 0.5f}, {0.78f, 0.5f, 0.5f, 0.78f}, {0.5f, 0.78f, 0.22f, 0.5f}, {0.22f, 0.5f, 0.5f, 0.22f},
       {0.5f, 0.08f, 0.5f, 0.22f}, {0.5f, 0.78f, 0.5f, 0.92f}},
      {{0.18f, 0.32f, 0.18f, 0.82f}, {0.82f, 0.32f, 0.82f, 0.82f}, {0.18f, 0.82f, 0.82f, 0.82f},
       {0.18f, 0.32f, 0.82f, 0.32f}, {0.34f, 0.32f, 0.34f, 0.82f}, {0.66f, 0.32f, 0.66f, 0.82f}},
      {{0.5f, 0.08f, 0.5f, 0.92f}, {0.5f, 0.08f, 0.28f, 0.28f}, {0.5f, 0.08f, 0.72f, 0.28f}},
      {{0.3f, 0.48f, 0.62f, 0.32f}, {0.62f, 0.32f, 0.78f, 0.18f}, {0.3f, 0.48f, 0.38f, 0.88f},
       {0.62f, 0.32f, 0.7f, 0.88f}, {0.38f, 0.88f, 0.7f, 0.88f}},
  };
  // The index is not checked: it must be 0 to 11, which scribble_glyphs ensures with its remainder
  // of 12.
  return glyphs[i];
}

// lowbias32 integer hash.
std::uint32_t hash32(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

void blend(std::uint8_t* px, Rgb colour, float c) {
  float a = static_cast<float>(px[3]) / 255.0f;
  // Source-over with premultiplied values and coverage c from 0 to 1. On an empty pixel, c = 0.5
  // with red 234 gives red 117 and alpha 127.
  float alpha = a * (1.0f - c) + c;
  if (alpha <= 0.0f) return;
  float blue = static_cast<float>(px[0]) * (1.0f - c) + c * colour.b;
  float green = static_cast<float>(px[1]) * (1.0f - c) + c * colour.g;
  float red = static_cast<float>(px[2]) * (1.0f - c) + c * colour.r;
  px[0] = channel(blue);
  px[1] = channel(green);
  px[2] = channel(red);
  px[3] = channel(alpha * 255.0f);
}

}  // namespace

std::vector<int> scribble_glyphs(std::int32_t k) {
  // The conversion is defined for negative k too, and equal k gives equal glyphs, so the scribble
  // holds still within a step.
  auto uk = static_cast<std::uint32_t>(k);
  // The remainder of 4 makes this 3 to 6 glyphs.
  std::uint32_t n = 3 + hash32(uk + 0x9E3779B9u) % 4;
  std::vector<int> out;
  // The seed moves by 17 for each k, more than the 6 glyphs there can be, so neighbouring steps
  // use separate seeds.
  for (std::uint32_t j = 0; j < n; ++j) out.push_back(static_cast<int>(hash32(17u * uk + 0x9E3779BCu + j) % 12));
  return out;
}

void draw_stroke(std::span<std::uint8_t> buffer, float x0, float y0, float x1, float y1, float r, bool accent) {
  if (buffer.size() < kHudBufferBytes) return;
  // How far the stroke can reach: the halo has faded out at r + 1.35 + 0.42, inside this margin,
  // so the pixel box cuts nothing off.
  const float e = r + 1.35f + 1.0f;
  const int cx0 = static_cast<int>(std::max(std::min(x0, x1) - e, 0.0f));
  const int cx1 = static_cast<int>(std::min(std::max(x0, x1) + e, static_cast<float>(kHudWidth - 1)));
  const int ry0 = static_cast<int>(std::max(std::min(y0, y1) - e, 0.0f));
  const int ry1 = static_cast<int>(std::min(std::max(y0, y1) + e, static_cast<float>(kHudHeight - 1)));
  if (cx0 > cx1 || ry0 > ry1) return;
  const float dx = x1 - x0, dy = y1 - y0;
  const float len2 = dx * dx + dy * dy;
  for (int py = ry0; py <= ry1; ++py) {
    for (int px = cx0; px <= cx1; ++px) {
      const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
      float s = 0.0f;
      // s is the nearest point along the stroke, held to its ends, which makes the caps round. A
      // stroke of almost no length keeps s = 0 and becomes a dot without a division by zero.
      if (len2 >= 0.0001f) s = clamp01(((cx - x0) * dx + (cy - y0) * dy) / len2);
      const float qx = cx - (x0 + s * dx), qy = cy - (y0 + s * dy);
      const float d = std::sqrt(qx * qx + qy * qy);
      std::uint8_t* pixel = &buffer[(static_cast<std::size_t>(py) * kHudWidth + px) * 4];
      // The halo is full out to r + 1.35, then fades over 0.42 pixels. With r = 1.2 and d = 2.76
      // the base is 0.5, its power about 0.45 and c about 0.35. It goes first so that the core
      // covers it.
      float c = clamp01(std::pow(1.0f - clamp01((d - (r + 1.35f)) / 0.42f), 1.15f) * 0.78f);
      if (c > 0.0f) blend(pixel, kHalo, c);
      c = clamp01(std::pow(1.0f - clamp01((d - r) / 0.42f), 1.15f) * (accent ? 0.9f : 0.92f));
      if (c > 0.0f) blend(pixel, accent ? kAccent : kNormal, c);
    }
  }
}

void render_hud(std::span<std::uint8_t> buffer, float t, float height, HudPhase phase) {
  if (buffer.size() < kHudBufferBytes) return;
  std::memset(buffer.data(), 0, buffer.size());
  // Even at 22 the lowest glyph point, 0.92 * 22 + 6 = 26.24, stays within the 32 rows.
  const float m = std::clamp(height, 14.0f, 22.0f);
  if (phase == HudPhase::write) {
    // fmax keeps k from going negative; t = 0.5 gives k = 3.
    const std::int32_t k = saturating_i32(std::floor(std::fmax(t, 0.0f) / 0.16f));
    // As m is at least 14, the product is at least 0.98 and r comes out at 0.85.
    const float r = std::min(std::max(0.07f * m, 0.45f), 0.85f);
    float ox = 6.0f;
    for (int g : scribble_glyphs(k)) {
      for (const Stroke& st : glyph(g)) {
        draw_stroke(buffer, ox + st.x0 * m, 6.0f + st.y0 * m, ox + st.x1 * m, 6.0f + st.y1 * m, r, false);
      }
      // Six glyphs at m = 22 end at 6 + 6 * 30.36 = 188.16, which leaves room for the caret in 240
      // columns.
      ox += m + 0.38f * m;
    }
    // Even steps show the caret: on from 0 to 0.46 s, off until 0.92 s.
    if (saturating_i32(std::floor(t / 0.46f)) % 2 == 0) {
      draw_stroke(buffer, ox + 1.0f, 0.12f * m + 6.0f, ox + 1.0f, 0.9f * m + 6.0f, 0.7f, true);
    }
    return;
  }
  const float cy = 0.5f * m + 6.0f;
  const float tt = 10.0f * t;
  // The noise changes 22 times a second; within a step the bars move by the sines alone.
  std::uint32_t seed = static_cast<std::uint32_t>(saturating_i32(std::floor(22.0f * t))) + 0x9E3779B9u;
  for (int i = 0; i < 22; ++i) {
    const float fi = static_cast<float>(i);
    const float x = 3.6f * fi + 9.0f;
    const float u = fi / 22.0f;
    const float noise = static_cast<float>(hash32(seed) % 1000) / 1000.0f;
    // The weights add up to 1, so w stays within 0 to 1.
    const float w = std::fabs(0.42f * std::sin(5.1f * u + tt) + 0.33f * std::sin(11.7f * u - 1.4f * tt) +
                              0.25f * std::sin(2.3f * u + 0.35f * tt));
    // Each bracket is at most 1, so this reaches at most 0.46 * m from the middle: with m = 18,
    // 8.28 above and below 15.
    const float a = (1.0f - 0.2f * u) * (0.45f * noise + 0.55f) * (0.82f * w + 0.18f) * 0.46f * m;
    const float half = std::max(a, 0.08f * m);
    draw_stroke(buffer, x, cy - half, x, cy + half, 1.2f, false);
    seed += 19;
  }
}

}  // namespace vorda::dictation
