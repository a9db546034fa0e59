// The computer's sound on a real sound server (a `pulseaudio` daemon each test starts),
// fed by playback into its null sink "speakers".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/computer_sound.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace {

using namespace vorda;
namespace vt = vorda::testing;
using vt::PulseDaemon;
using vt::wait_until;

TEST(ComputerSound, DrainsWhatIsPlayed) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_TRUE(audio::start_computer_loopback(1234).ok()) << audio::loopback_error().value_or("");
  EXPECT_TRUE(audio::computer_loopback_running());

  // Each look waits 250 ms first: a drain of less than 0.1 s answers nothing and drops it.
  const auto drain_later = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return audio::drain_computer_loopback();
  };
  // Once the capture runs, the monitor hands on the sink's silence.
  ASSERT_TRUE(wait_until([&] { return !drain_later().empty(); }));
  const auto wav = server.folder() / "tone.wav";
  vt::write_constant_wav(wav, 1.5, 16384);
  ASSERT_EQ(server.run_tool({"paplay", "--device=speakers", wav.string()}), 0);
  // paplay returns once the server has played the sound; the capture hands it on within 20 ms.
  std::vector<std::uint8_t> clip;
  ASSERT_TRUE(wait_until([&] {
    auto more = drain_later();
    clip.insert(clip.end(), more.begin() + (more.empty() || clip.empty() ? 0 : 44), more.end());
    std::size_t tone = 0;
    for (std::size_t i = 44; i + 1 < clip.size(); i += 2) tone += (clip[i] | clip[i + 1] << 8) == 16383;
    return tone >= 16'000;  // at least one second of it
  })) << clip.size() << " bytes drained";
  EXPECT_TRUE(audio::computer_loopback_running());

  audio::stop_computer_loopback();
  EXPECT_FALSE(audio::computer_loopback_running());
  EXPECT_TRUE(audio::drain_computer_loopback().empty());
  // Nothing is captured after a stop.
  const auto short_wav = server.folder() / "short.wav";
  vt::write_constant_wav(short_wav, 0.3, 16384);
  ASSERT_EQ(server.run_tool({"paplay", "--device=speakers", short_wav.string()}), 0);
  EXPECT_TRUE(audio::drain_computer_loopback().empty());
}

TEST(ComputerSound, WithoutSpeakers) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server({.speakers = false, .microphone = true});
  ASSERT_TRUE(server.ready()) << server.log();
  auto started = audio::start_computer_loopback(std::nullopt);
  if (started.ok()) {
    // On a slow machine the failure can come after the start's 120 ms wait.
    ASSERT_TRUE(wait_until([] { return !audio::computer_loopback_running(); }));
  } else {
    EXPECT_TRUE(started.error().starts_with("speakers: ")) << started.error();
  }
  ASSERT_TRUE(audio::loopback_error().has_value());
  EXPECT_TRUE(audio::loopback_error()->starts_with("speakers: ")) << *audio::loopback_error();
  if (!started.ok()) {
    EXPECT_EQ(started.error(), *audio::loopback_error());
  }
  EXPECT_FALSE(audio::computer_loopback_running());
  auto apps = audio::list_computer_audio_apps();
  ASSERT_FALSE(apps.ok());
  EXPECT_TRUE(apps.error().starts_with("default speakers: ")) << apps.error();
}

TEST(ComputerSound, AppsPlayingSound) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  PulseDaemon server;
  ASSERT_TRUE(server.ready()) << server.log();
  auto apps = audio::list_computer_audio_apps();
  ASSERT_TRUE(apps.ok()) << apps.error();
  EXPECT_EQ(*apps, (std::vector<audio::AudioApp>{{0, "Everything"}}));

  const auto wav = server.folder() / "long.wav";
  vt::write_constant_wav(wav, 30.0, 1000);
  const pid_t player = server.start_tool({"paplay", "--device=speakers", wav.string()});
  const auto player_pid = static_cast<std::uint32_t>(player);
  ASSERT_TRUE(wait_until([&] {
    auto now = audio::list_computer_audio_apps();
    return now.ok() && now->size() == 2;
  }));
  apps = audio::list_computer_audio_apps();
  ASSERT_TRUE(apps.ok()) << apps.error();
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0], (audio::AudioApp{0, "Everything"}));
  EXPECT_EQ((*apps)[1].pid, player_pid);
  EXPECT_EQ((*apps)[1].name, "pacat");  // paplay is pacat under another name
}

}  // namespace
