// The computer-sound buffer, by pushing samples directly.
#include <gtest/gtest.h>

#include <vector>

#include "audio/computer_sound.h"
#include "audio/pcm.h"

namespace {

using namespace vorda::audio;

// At 16000 samples a second the threshold is 1,600 samples. A clip is the 44-byte header plus 2
// bytes a sample. A shorter remainder is thrown away, not kept for the next drain.
TEST(SoundBuffer, DrainNeedsATenthOfASecondAndAlwaysEmpties) {
  struct Case {
    std::size_t pushed;
    std::size_t clip_bytes;  // 0: no clip
  };
  const std::vector<Case> cases{{0, 0}, {1'599, 0}, {1'600, 44 + 3'200}, {16'000, 44 + 32'000}};
  for (const auto& c : cases) {
    SoundBuffer buffer;
    push_loopback_samples(buffer, std::vector<float>(c.pushed, 0.5f));
    EXPECT_EQ(drain_sound_buffer(buffer).size(), c.clip_bytes) << c.pushed;
    EXPECT_TRUE(buffer.samples.empty()) << c.pushed;
    EXPECT_TRUE(drain_sound_buffer(buffer).empty()) << "a second drain, after " << c.pushed;
  }
}

TEST(SoundBuffer, KeepsTheNewestTwentySeconds) {
  SoundBuffer buffer;
  // 30 s in 20 ms packets; every second has its own value.
  for (int second = 0; second < 30; ++second) {
    const float v = static_cast<float>(second) / 64.0f;
    // 50 packets of 320 samples make the 16,000 samples of one second.
    for (int packet = 0; packet < 50; ++packet) push_loopback_samples(buffer, std::vector<float>(320, v));
  }
  auto clip = drain_sound_buffer(buffer);
  // Of the 480,000 samples pushed, the last 320,000 stay. The first 160,000, seconds 0 to 9, are
  // gone, so the clip opens with the value of second 10 and closes with that of second 29.
  ASSERT_EQ(clip.size(), 44u + 2 * 320'000);
  auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(clip[44 + 2 * i] | clip[45 + 2 * i] << 8);
  };
  EXPECT_EQ(sample(0), sample_to_pcm16(10.0f / 64.0f));
  EXPECT_EQ(sample(319'999), sample_to_pcm16(29.0f / 64.0f));
}

TEST(AudioApp, JsonForm) {
  EXPECT_EQ(vorda::json::to_text(AudioApp{0, "Everything"}), R"({"pid":0,"name":"Everything"})");
}

}  // namespace
