// PCM samples and WAV clips. Every clip the system keeps, transcribes or hands to the page
// is RIFF/WAVE PCM, one channel, 16,000 Hz, 16 bits, with a fixed 44-byte header and the
// samples from byte 44 on. The routines here turn what a capture stream delivers
// (interleaved floats or 16-bit samples at the stream's own rate and channel count) into
// mono 16 kHz floats, and write those as a clip. All are pure and never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorda::audio {

inline constexpr std::uint32_t kClipRate = 16'000;
inline constexpr std::size_t kWavHeaderBytes = 44;

// Float to 16-bit: clamped to [-1, 1], negatives scaled by 32,768 and the rest by 32,767,
// truncated toward zero; NaN gives 0.
std::int16_t sample_to_pcm16(float x);
// 16-bit to float: v / 32,768.
float pcm16_to_sample(std::int16_t v);

// The mean of each frame of `channels` interleaved samples; a trailing partial frame is
// dropped. Channels 0 or 1 give a copy.
std::vector<float> downmix_to_mono(std::span<const float> samples, unsigned channels);

// Linear interpolation to 16,000 Hz, without filtering; rate 0 or 16,000 gives a copy.
std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// Interleaved little-endian 16-bit samples (a trailing odd byte ignored) to mono floats at
// the input's own rate; channels 0 is taken as 1.
std::vector<float> pcm16_to_mono(std::span<const std::uint8_t> bytes, unsigned channels);

// The clip of mono 16 kHz samples: exactly 44 + 2·n bytes.
std::vector<std::uint8_t> wav_from_samples(std::span<const float> samples);

}  // namespace vorda::audio
