// The lookback microphone on a real sound server (a `pulseaudio` daemon each test starts),
// fed through the microphone's FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/lookback.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace {

using namespace vorda;
namespace vt = vorda::testing;
using vt::PulseDaemon;
using vt::wait_until;

// Feeds a constant into the microphone's FIFO until the lookback ring holds `samples` of it.
bool feed_until_held(PulseDaemon& server, std::int16_t value, std::size_t samples, std::int16_t held) {
  auto ring = audio::lookback_ring();
  const std::vector<std::int16_t> packet(2 * 960, value);  // 20 ms of 48 kHz stereo
  bool fed = true;
  const bool held_it = wait_until([&] {
    fed = server.feed_microphone(packet);
    if (!fed) return true;
    auto g = ring->mu.lock();
    auto newest = ring->ring.newest(samples);
    return newest.size() == samples && std::all_of(newest.begin(), newest.end(), [&](auto v) { return v == held; });
  });
  return fed && held_it;
}

TEST(LookbackCapture, HoldsTheMicrophoneAndKeepsItAcrossRestarts) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();
  audio::set_lookback_device(std::string("Test Microphone"));
  ASSERT_TRUE(audio::spawn_lookback_mic().ok());
  EXPECT_TRUE(audio::spawn_lookback_mic().ok());  // a start while running changes nothing

  // 0.5 (16,384 of 32,768 on both channels) at 48 kHz stereo is held as 16,383 at 16 kHz.
  ASSERT_TRUE(feed_until_held(server, 16384, 8'000, 16383)) << audio::lookback_mic_status().error;
  auto status = audio::lookback_mic_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.error, "");
  EXPECT_GE(status.held_secs, 0.5);

  audio::stop_lookback_mic();
  EXPECT_FALSE(audio::lookback_mic_running());
  const double held = audio::lookback_mic_held_secs();
  EXPECT_GE(held, 0.5);

  ASSERT_TRUE(audio::spawn_lookback_mic().ok());
  EXPECT_GE(audio::lookback_mic_held_secs(), held);
  ASSERT_TRUE(feed_until_held(server, -16384, 8'000, -16384));
  EXPECT_GT(audio::lookback_mic_held_secs(), held);
  auto clips = audio::lookback_wav(1);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].secs, 1);
  audio::stop_lookback_mic();
  audio::set_lookback_device(std::nullopt);
}

TEST(LookbackCapture, RecordsTheFailureWhenTheServerGoesAway) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  auto server = std::make_unique<PulseDaemon>();
  ASSERT_TRUE(server->ready()) << server->log();
  ASSERT_TRUE(audio::spawn_lookback_mic().ok());
  ASSERT_TRUE(feed_until_held(*server, 8192, 1'600, 8191));
  server.reset();
  ASSERT_TRUE(wait_until([] { return !audio::lookback_mic_running(); }));
  EXPECT_TRUE(audio::lookback_mic_status().error.starts_with("audio client: ")) << audio::lookback_mic_status().error;
  audio::stop_lookback_mic();

  // And a start with no server at all records the connection's failure.
  ASSERT_TRUE(audio::spawn_lookback_mic().ok());
  ASSERT_TRUE(wait_until([] { return !audio::lookback_mic_running(); }));
  EXPECT_TRUE(audio::lookback_mic_status().error.starts_with("audio enumerator: ")) << audio::lookback_mic_status().error;
  audio::stop_lookback_mic();
}

}  // namespace
