// Sample conversions and the WAV clip writer.
#include "audio/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vorda::audio;

// Puts four bytes together with the lowest first. The top byte is widened to unsigned before its
// shift, because as a plain int a value of 0x80 or more would move into the sign bit. Nothing
// checks the range: at + 4 must not pass the end, so tests assert the size first.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The 44 bytes are 12 for the RIFF start, 24 for the format chunk and 8 for the data chunk's head.
// The size at 4 leaves out the first 8 bytes, hence 36. The byte rate at 28 is 16000 samples of 2
// bytes on one channel, 32000.
TEST(Wav, EmptyClipIsTheBareHeader) {
  auto wav = wav_from_samples({});
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(tag_at(wav, 0), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 36u);
  EXPECT_EQ(tag_at(wav, 8), "WAVE");
  EXPECT_EQ(tag_at(wav, 12), "fmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);
  EXPECT_EQ(u16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(tag_at(wav, 36), "data");
  EXPECT_EQ(u32_at(wav, 40), 0u);
}

// Positive values scale by 32767 and negative ones by 32768, and fractions are cut off: 0.5 gives
// 16383.5 and so 16383, while -0.5 gives exactly -16384. Values beyond ±1 stop at the ends of the
// range, and NaN becomes 0.
TEST(Wav, SamplesAreClampedAndScaledPerHalf) {
  const std::vector<float> in{1.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
  const std::vector<std::int16_t> want{32767, 32767, 16383, 0, -16384, -32768, -32768, 0};
  auto wav = wav_from_samples(in);
  ASSERT_EQ(wav.size(), 44u + 2 * in.size());
  EXPECT_EQ(u32_at(wav, 4), 36u + 2 * in.size());
  EXPECT_EQ(u32_at(wav, 40), 2 * in.size());
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The cast back to a signed type restores negative samples: the bytes of -32768 read as 32768
    // without it.
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), want[i]) << "sample " << i;
    EXPECT_EQ(sample_to_pcm16(in[i]), want[i]) << "sample " << i;
  }
}

TEST(Pcm16, BytesReadLittleEndianAndOddByteIgnored) {
  // In pairs, low byte first, these are -32768, 32767 and 16384, each then divided by 32768. The
  // seventh byte has no partner.
  const std::vector<std::uint8_t> bytes{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x12};
  auto mono = pcm16_to_mono(bytes, 1);
  ASSERT_EQ(mono.size(), 3u);
  EXPECT_EQ(mono[0], -1.0f);
  EXPECT_EQ(mono[1], 32767.0f / 32768.0f);
  EXPECT_EQ(mono[2], 0.5f);
  // Channels 0 reads as one channel; two channels average each frame.
  EXPECT_EQ(pcm16_to_mono(bytes, 0), mono);
  // Three samples hold one whole stereo frame, so the third sample is dropped along with the odd
  // byte.
  auto stereo = pcm16_to_mono(bytes, 2);
  ASSERT_EQ(stereo.size(), 1u);
  EXPECT_EQ(stereo[0], (-1.0f + 32767.0f / 32768.0f) / 2.0f);
  // The two rules are not inverses for positive values.
  EXPECT_EQ(sample_to_pcm16(pcm16_to_sample(16383)), 16382);
  // Negative values use 32768 both ways and come back exactly. Above, 16383 / 32768 * 32767 is
  // just over 16382.5 and is cut to 16382.
  EXPECT_EQ(sample_to_pcm16(pcm16_to_sample(-16384)), -16384);
}

TEST(Downmix, FramesAveragedPartialFrameDropped) {
  // The 9.0 shows up in a result if a partial frame is ever averaged. With two channels it is left
  // alone at the end; with three, both 0.25 and 9.0 are left over.
  const std::vector<float> in{1.0f, 0.0f, 0.5f, 0.25f, 9.0f};
  EXPECT_EQ(downmix_to_mono(in, 2), (std::vector<float>{0.5f, 0.375f}));
  EXPECT_EQ(downmix_to_mono(in, 0), in);
  EXPECT_EQ(downmix_to_mono(in, 1), in);
  EXPECT_EQ(downmix_to_mono(in, 3), (std::vector<float>{0.5f}));
  EXPECT_TRUE(downmix_to_mono({}, 2).empty());
}

TEST(Resample, RatesAndPositions) {
  std::vector<float> ramp(4800);
  // Dividing by a power of two keeps each value and each midpoint exact in a float, so the checks
  // below can compare for equality.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 8192.0f;

  auto from48 = resample_to_16k(ramp, 48000);
  ASSERT_EQ(from48.size(), 1600u);
  // 48000 is three times 16000, so output i falls exactly on input 3 * i and nothing is blended.
  for (std::size_t i = 0; i < from48.size(); ++i) ASSERT_EQ(from48[i], ramp[3 * i]) << i;

  // 441 samples at 44100 Hz last 10 ms, which is 160 samples at 16000 Hz.
  EXPECT_EQ(resample_to_16k(std::span(ramp).first(441), 44100).size(), 160u);

  auto from8 = resample_to_16k(std::span(ramp).first(100), 8000);
  ASSERT_EQ(from8.size(), 200u);
  // Output 199 falls at input position 99.5, past the last sample, so it takes that sample instead
  // of reading beyond the end.
  EXPECT_EQ(from8.back(), ramp[99]);
  EXPECT_EQ(from8[1], (ramp[0] + ramp[1]) / 2.0f);  // halfway between two inputs

  // A rate of 0 is handled like 16000: the samples come back unchanged, with no division by it.
  EXPECT_EQ(resample_to_16k(std::span(ramp).first(10), 0), std::vector<float>(ramp.begin(), ramp.begin() + 10));
  EXPECT_EQ(resample_to_16k(std::span(ramp).first(10), 16000), std::vector<float>(ramp.begin(), ramp.begin() + 10));
  EXPECT_TRUE(resample_to_16k({}, 44100).empty());
  // One sample at a high rate gives nothing; at a low rate it repeats.
  EXPECT_TRUE(resample_to_16k(std::span(ramp).first(1), 48000).empty());
  // The sample at index 7 is used because it is not zero, so a result filled with zeros would
  // fail.
  EXPECT_EQ(resample_to_16k(std::span(ramp).subspan(7, 1), 8000), (std::vector<float>{ramp[7], ramp[7]}));
}

}  // namespace
