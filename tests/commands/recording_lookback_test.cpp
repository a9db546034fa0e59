// The lookback microphone on a real sound server (a `pulseaudio` daemon the test starts). It
// adds to the process's ring of held audio; recording_lookback_clips_test.cpp fills the ring by
// hand, ahead of it.
#include "audio/lookback.h"
#include "commands/recording_fixture.h"
#include "support/pulse_daemon.h"

namespace vorda::testing {
namespace {

using LookbackCommands = RecordingCommandTest;
using nlohmann::json;

TEST_F(LookbackCommands, TheMicrophoneRunsOnTheChosenDeviceUntilStopped) {
  if (auto why = pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();

  EXPECT_EQ(ok("get_mic_input_settings"),
            json({{"dictationDeviceId", ""}, {"dictationLabel", ""}, {"liveDeviceId", ""}, {"liveLabel", ""}}));
  const json choice = {{"dictationDeviceId", "d"}, {"dictationLabel", "D"}, {"liveDeviceId", "testmic"},
                       {"liveLabel", "  Test Microphone "}, {"extra", 1}};
  // Saving while the microphone is stopped does not start it.
  json saved = ok("set_mic_input_settings", {{"settings", choice}});
  EXPECT_EQ(saved["liveLabel"], "  Test Microphone ");
  EXPECT_FALSE(saved.contains("extra"));
  EXPECT_FALSE(audio::lookback_mic_running());
  EXPECT_EQ(fails("set_mic_input_settings", {{"settings", {{"liveLabel", "x"}}}})
                .rfind("invalid args `settings` for command `set_mic_input_settings`: missing field `dictationDeviceId`", 0),
            0u);

  const double before = ok("lookback_mic_held_secs").get<double>();
  EXPECT_TRUE(ok("start_lookback_mic").is_null());
  EXPECT_EQ(audio::lookback_device(), "Test Microphone");
  std::vector<std::int16_t> frames(2 * 4'800, 8'192);  // 0.1 s of 48 kHz stereo
  ASSERT_TRUE(wait_until([&] {
    server.feed_microphone(frames);
    return ok("lookback_mic_held_secs").get<double>() >= before + 0.5;
  })) << audio::lookback_mic_status().error;
  json status = ok("lookback_mic_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(invoke("lookback_mic_status").json.rfind(R"({"running":true,"held_secs":)", 0), 0u);

  // A new choice while it runs takes effect at once.
  json other = choice;
  other["liveLabel"] = "";
  ok("set_mic_input_settings", {{"settings", other}});
  EXPECT_EQ(audio::lookback_device(), std::nullopt);
  EXPECT_TRUE(audio::lookback_mic_running());

  EXPECT_TRUE(ok("stop_lookback_mic").is_null());
  EXPECT_FALSE(audio::lookback_mic_running());
  EXPECT_EQ(ok("lookback_mic_status")["running"], false);
  EXPECT_GE(ok("lookback_mic_held_secs").get<double>(), before + 0.5);  // the ring keeps it
}

}  // namespace
}  // namespace vorda::testing
