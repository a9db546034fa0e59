// The lookback ring, its clips and their dates, by pushing samples directly.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audio/lookback.h"
#include "audio/pcm.h"
#include "util/time.h"

namespace {

using namespace vorda::audio;

void push_secs(SharedRing& ring, double secs, float value = 0.25f) {
  // Adding 0.5 rounds to the nearest sample; a product such as 10.3 * 16000 may fall just below
  // the whole number, and the cast alone would then lose one.
  const auto n = static_cast<std::size_t>(secs * 16000 + 0.5);
  std::vector<float> chunk(16000, value);
  for (std::size_t done = 0; done < n;) {
    // Full one-second chunks, then the rest: 10.3 s goes in as ten chunks of 16,000 and one of
    // 4,800. An hour thus needs no buffer of 57.6 million floats.
    const std::size_t k = std::min(chunk.size(), n - done);
    push_lookback_samples(ring, std::span<const float>(chunk).first(k));
    done += k;
  }
}

std::vector<std::size_t> clip_samples(const std::vector<LookbackClip>& clips) {
  std::vector<std::size_t> out;
  // Each sample takes two bytes after the header, so a clip of 320,044 bytes holds 160,000
  // samples.
  for (const auto& c : clips) out.push_back((c.wav.size() - kWavHeaderBytes) / 2);
  return out;
}

TEST(LookbackClips, CutIntoTenSecondClipsFromTheOldestEnd) {
  struct Case {
    double held;
    std::uint32_t asked;
    std::vector<std::size_t> samples;
    std::vector<std::int64_t> secs;
  };
  // At 16,000 samples a second, 25 s is 400,000 samples, cut from the oldest end into 160,000,
  // 160,000 and 80,000. Asking for 12 s first takes the newest 192,000, which gives 160,000 and
  // 32,000. A rest of 4,800 or 6,400 samples is dropped, while the next test shows that 8,000 make
  // a clip.
  const std::vector<Case> cases{
      {25, 60, {160'000, 160'000, 80'000}, {10, 10, 5}},
      {10.3, 60, {160'000}, {10}},  // the newest 0.3 s is too short for a clip of its own
      {0.4, 60, {}, {}},            // passes the 0.25 s test, but 0.4 s is no clip
      {0.2, 60, {}, {}},
      {25, 0, {16'000}, {1}},  // 0 asks for one second
      {25, 12, {160'000, 32'000}, {10, 2}},
      {25, 7'200, {160'000, 160'000, 80'000}, {10, 10, 5}},  // more than an hour asks for the hour
  };
  for (const auto& c : cases) {
    SharedRing ring;
    push_secs(ring, c.held);
    auto clips = cut_lookback_clips(lookback_samples(ring, c.asked));
    EXPECT_EQ(clip_samples(clips), c.samples) << c.held << " s held, " << c.asked << " asked";
    std::vector<std::int64_t> secs;
    for (const auto& clip : clips) secs.push_back(clip.secs);
    EXPECT_EQ(secs, c.secs) << c.held << " s held, " << c.asked << " asked";
  }
}

TEST(LookbackClips, SecondsRoundHalfUpAndNeverBelowOne) {
  // The middle two cases sit on either side of 1.5 s: 23,999 samples round down to 1 and 24,000
  // round up to 2. Half a second already counts as 1.
  const std::vector<std::pair<std::size_t, std::int64_t>> cases{{8'000, 1}, {23'999, 1}, {24'000, 2}, {160'000, 10}};
  for (auto [n, secs] : cases) {
    std::vector<float> samples(n, 0.1f);
    auto clips = cut_lookback_clips(samples);
    ASSERT_EQ(clips.size(), 1u) << n;
    EXPECT_EQ(clips[0].secs, secs) << n;
    EXPECT_EQ(clips[0].wav.size(), 44 + 2 * n);
  }
}

TEST(LookbackClips, NewestSamplesInTimeOrder) {
  SharedRing ring;
  // 40,000 samples are 2.5 s, so the newest two seconds begin at index 8,000.
  std::vector<float> ramp(40'000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 2000.0f;
  push_lookback_samples(ring, ramp);
  auto got = lookback_samples(ring, 2);
  ASSERT_EQ(got.size(), 32'000u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The ring holds 16-bit samples, so the expected value takes the same trip there and back.
    // That makes an exact comparison of floats possible.
    ASSERT_EQ(got[i], pcm16_to_sample(sample_to_pcm16(ramp[8'000 + i]))) << i;
  }
}

TEST(LookbackRing, KeepsExactlyTheNewestHour) {
  SharedRing ring;
  // In all 3,660 s go in and 3,600 stay. The first 60 s of 0.25 are pushed out, leaving 3,539 s of
  // 0.25, 1 s of 0.5 and 60 s of 0.75.
  push_secs(ring, 60 * 60 - 1, 0.25f);
  push_secs(ring, 1, 0.5f);
  push_secs(ring, 60, 0.75f);  // a 61st minute
  EXPECT_EQ(ring.ring.size(), kLookbackMaxSamples);
  auto all = ring.ring.newest(kLookbackMaxSamples);
  // The oldest minute went; what is left starts one minute later and ends with the newest.
  EXPECT_EQ(all.front(), sample_to_pcm16(0.25f));
  // The last sample of 0.5, directly before the final minute; the next check is the first sample
  // of 0.75.
  EXPECT_EQ(all[kLookbackMaxSamples - 60 * 16000 - 1], sample_to_pcm16(0.5f));
  EXPECT_EQ(all[kLookbackMaxSamples - 60 * 16000], sample_to_pcm16(0.75f));
  EXPECT_EQ(all.back(), sample_to_pcm16(0.75f));
  // One second further back is the last sample of 0.25, so the stretch of 0.5 has kept its exact
  // length.
  EXPECT_EQ(all[kLookbackMaxSamples - 60 * 16000 - 16000 - 1], sample_to_pcm16(0.25f));
}

TEST(LookbackRing, WrapsAroundInOrder) {
  LookbackRing ring(5);
  for (int i = 1; i <= 12; ++i) {
    // Full scale is 32,767, so i / 32767 is held as the integer i and the order can be read off
    // directly.
    const float v = static_cast<float>(i) / 32767.0f;
    ring.append(std::span<const float>(&v, 1));
  }
  EXPECT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring.newest(5), (std::vector<std::int16_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(ring.newest(2), (std::vector<std::int16_t>{11, 12}));
  // Asking for more than is held gives what there is, without padding.
  EXPECT_EQ(ring.newest(9), (std::vector<std::int16_t>{8, 9, 10, 11, 12}));
  // Seven samples in one append exceed the capacity of five, so only the last five of them may
  // remain.
  std::vector<float> many{0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.0f};
  ring.append(many);
  EXPECT_EQ(ring.newest(5), (std::vector<std::int16_t>{0, 0, 0, 0, 32767}));
}

TEST(LookbackWindow, ClipsLieBackToBackEndingNow) {
  // The clips add up to 25 s, so the first starts 25 s before `now`, the second 15 s and the third
  // 5 s.
  const auto now = *vorda::timefmt::parse_rfc3339("2026-12-14T10:00:00+00:00");
  const std::vector<std::int64_t> secs{10, 10, 5};
  EXPECT_EQ(lookback_window_start(secs, now),
            (std::vector<std::string>{"2026-12-14T09:59:35+00:00", "2026-12-14T09:59:45+00:00",
                                      "2026-12-14T09:59:55+00:00"}));
  EXPECT_TRUE(lookback_window_start({}, now).empty());
}

TEST(LookbackDevice, LabelIsTrimmedAndBlankMeansDefault) {
  set_lookback_device(std::string("  Headset  "));
  EXPECT_EQ(lookback_device(), "Headset");
  set_lookback_device(std::string(" \t "));
  EXPECT_EQ(lookback_device(), std::nullopt);
  // A label is set first so that the nullopt has something to clear. The device is shared by the
  // whole process, and the test ends with the default in place.
  set_lookback_device(std::string("USB"));
  set_lookback_device(std::nullopt);
  EXPECT_EQ(lookback_device(), std::nullopt);
}

TEST(LookbackStatus, JsonFormInOrder) {
  // The text is compared whole, so the order of the fields counts, and so does the form of
  // numbers: a double keeps its ".0", as in 60.0, while an integer such as 25 has none.
  EXPECT_EQ(vorda::json::to_text(LookbackStatus{true, 2.5, ""}), R"({"running":true,"held_secs":2.5,"error":""})");
  EXPECT_EQ(vorda::json::to_text(HearResult{3, 25, 60.0, 25.0}),
            R"({"chunks":3,"duration_secs":25,"held_secs":60.0,"hear_secs":25.0})");
}

}  // namespace
