#include "audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorda::audio {

std::int16_t sample_to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  const float c = std::clamp(x, -1.0f, 1.0f);
  const float scaled = c < 0.0f ? c * 32768.0f : c * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

float pcm16_to_sample(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

std::vector<float> downmix_to_mono(std::span<const float> samples, unsigned channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  const std::size_t frames = samples.size() / channels;
  std::vector<float> out(frames);
  const float divisor = static_cast<float>(channels);
  const float* p = samples.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels; ++c) sum += *p++;
    out[f] = sum / divisor;
  }
  return out;
}

std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
  if (rate == 0 || rate == kClipRate || samples.empty()) return {samples.begin(), samples.end()};
  const std::size_t count = samples.size();
  const double ratio = static_cast<double>(rate) / 16000.0;
  const double wanted = std::floor(static_cast<double>(count) / ratio);
  const std::size_t n = wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max())
                            ? std::numeric_limits<std::size_t>::max()
                            : static_cast<std::size_t>(wanted);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double pos = static_cast<double>(i) * ratio;
    const double floor_pos = std::floor(pos);
    std::size_t lower = static_cast<std::size_t>(floor_pos);
    if (lower >= count) lower = count - 1;
    const std::size_t upper = std::min(lower + 1, count - 1);
    const float frac = static_cast<float>(pos - floor_pos);
    out[i] = (1.0f - frac) * samples[lower] + frac * samples[upper];
  }
  return out;
}

std::vector<float> pcm16_to_mono(std::span<const std::uint8_t> bytes, unsigned channels) {
  std::vector<float> floats(bytes.size() / 2);
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                             static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    floats[i] = pcm16_to_sample(v);
  }
  if (channels <= 1) return floats;
  return downmix_to_mono(floats, channels);
}

namespace {

void put_u32(std::uint8_t*& p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t*& p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}
void put_tag(std::uint8_t*& p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(tag[i]);
}

}  // namespace

std::vector<std::uint8_t> wav_from_samples(std::span<const float> samples) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(kWavHeaderBytes + samples.size() * 2);
  std::uint8_t* p = out.data();
  put_tag(p, "RIFF");
  put_u32(p, 36u + data_bytes);
  put_tag(p, "WAVE");
  put_tag(p, "fmt ");
  put_u32(p, 16);
  put_u16(p, 1);  // PCM
  put_u16(p, 1);  // one channel
  put_u32(p, kClipRate);
  put_u32(p, kClipRate * 2);  // byte rate
  put_u16(p, 2);              // block align
  put_u16(p, 16);             // bits per sample
  put_tag(p, "data");
  put_u32(p, data_bytes);
  for (float s : samples) put_u16(p, static_cast<std::uint16_t>(sample_to_pcm16(s)));
  return out;
}

}  // namespace vorda::audio
