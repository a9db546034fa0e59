// The computer's sound and the microphone list, on a real sound server (a `pulseaudio`
// daemon each test starts) whose null sink "speakers" is the default output.
#include <chrono>
#include <thread>

#include "commands/recording_fixture.h"
#include "support/pulse_daemon.h"

namespace vorda::testing {
namespace {

using CaptureCommands = RecordingCommandTest;
using nlohmann::json;

std::uint32_t le32(const json& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= bytes[at + i].get<std::uint32_t>() << (8 * i);
  return v;
}

// Bytes of a JSON byte array as text.
std::string ascii(const json& bytes, std::size_t at, std::size_t n) {
  std::string out;
  for (std::size_t i = at; i < at + n; ++i) out.push_back(static_cast<char>(bytes[i].get<int>()));
  return out;
}

#define NEED_SOUND_SERVER(server)                                              \
  if (auto why = pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;    \
  PulseDaemon server;                                                          \
  ASSERT_TRUE(server.ready()) << server.log()

TEST_F(CaptureCommands, WhatThePcPlaysIsDrainedAsAClip) {
  NEED_SOUND_SERVER(server);
  EXPECT_TRUE(ok("start_computer_loopback", {{"pid", nullptr}}).is_null());
  EXPECT_EQ(ok("computer_loopback_running"), true);
  // Once the capture runs the monitor hands on the sink's silence; drop it.
  ASSERT_TRUE(wait_until([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return !ok("drain_computer_loopback").empty();
  }));

  const auto tone = server.folder() / "tone.wav";
  write_constant_wav(tone, 2.0, 16384);
  ASSERT_EQ(server.run_tool({"paplay", "--device=speakers", tone.string()}), 0);
  // The tone reaches the capture as the server hands it on, late on a loaded machine: drain
  // until all of it has come and silence follows. Each drain is one clip of what came since
  // the last, so the clips hold the tone once, never twice.
  const auto is_tone = [](const json& clip, std::size_t i) {
    return (clip[i].get<int>() | clip[i + 1].get<int>() << 8) == 16383;
  };
  std::size_t loud = 0, clips = 0;
  bool tone_over = false;
  auto last_drain = std::chrono::steady_clock::now();
  const auto give_up = last_drain + kStateWait;
  while (!tone_over && std::chrono::steady_clock::now() < give_up) {
    last_drain = std::chrono::steady_clock::now();
    const commands::Answer drained = invoke("drain_computer_loopback");
    ASSERT_TRUE(drained.ok) << drained.error;
    if (drained.json == "[]") {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const json clip = json::parse(drained.json);
    SCOPED_TRACE("clip " + std::to_string(++clips) + " of " + std::to_string(clip.size()) + " bytes");
    ASSERT_GT(clip.size(), 44u);
    EXPECT_EQ(ascii(clip, 0, 4), "RIFF");
    EXPECT_EQ(ascii(clip, 8, 4), "WAVE");
    EXPECT_EQ(le32(clip, 4), clip.size() - 8);
    EXPECT_EQ(le32(clip, 22) & 0xffff, 1u);  // one channel
    EXPECT_EQ(le32(clip, 24), 16'000u);
    EXPECT_EQ(le32(clip, 34) & 0xffff, 16u);
    EXPECT_EQ(le32(clip, 40), clip.size() - 44);
    for (std::size_t b = 44; b + 1 < clip.size(); b += 2) loud += is_tone(clip, b);
    tone_over = loud >= 30'000u && clip.size() >= 46u && !is_tone(clip, clip.size() - 2);
    if (!tone_over) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(loud, 30'000u) << clips << " clips";  // nearly all of the 2 s (32,000 samples)
  EXPECT_LE(loud, 32'000u) << clips << " clips";  // and no part of it twice
  ASSERT_TRUE(tone_over) << loud << " samples of the tone in " << clips << " clips";
  // The drain emptied the buffer: right after it there is nothing (less than 0.1 s), or on a
  // slow run the silence that came since the last drain began, never the tone again.
  const commands::Answer next = invoke("drain_computer_loopback");
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - last_drain).count();
  ASSERT_TRUE(next.ok);
  if (next.json != "[]") {
    const json rest = json::parse(next.json);
    // A quarter of a second more for the server's hand-on granularity.
    EXPECT_LT(rest.size(), 44u + 2u * static_cast<std::size_t>(16'000 * (since + 0.25))) << since << " s since the last drain";
    for (std::size_t i = 44; i + 1 < rest.size(); i += 2) ASSERT_FALSE(is_tone(rest, i));
  }

  EXPECT_TRUE(ok("stop_computer_loopback").is_null());
  EXPECT_EQ(ok("computer_loopback_running"), false);
  EXPECT_EQ(invoke("drain_computer_loopback").json, "[]");
  EXPECT_TRUE(ok("stop_computer_loopback").is_null());  // also when nothing runs
}

TEST_F(CaptureCommands, AnUndrainedCaptureKeepsTheLastTwentySeconds) {
  NEED_SOUND_SERVER(server);
  // The process id changes nothing: the whole computer's sound is captured.
  EXPECT_TRUE(ok("start_computer_loopback", {{"pid", 4242}}).is_null());
  EXPECT_EQ(fails("start_computer_loopback", {{"pid", -1}}).rfind("invalid args `pid`", 0), 0u);
  EXPECT_EQ(ok("computer_loopback_running"), true);  // a call refused in its binding stops nothing
  // A second start begins again with an empty buffer. Then the server plays 25 s into the
  // speakers (paplay returns once it has), which the capture hands on as the server plays it:
  // more than the 20 s kept, however late a loaded machine plays them.
  EXPECT_TRUE(ok("start_computer_loopback", json::object()).is_null());
  const auto sound = server.folder() / "long.wav";
  write_constant_wav(sound, 25.0, 1000);
  ASSERT_EQ(server.run_tool({"paplay", "--device=speakers", sound.string()}), 0);
  EXPECT_EQ(ok("drain_computer_loopback").size(), 44u + 2u * 320'000u);
  ok("stop_computer_loopback");
}

TEST_F(CaptureCommands, AppsPlayingSoundAreListedAfterEverything) {
  NEED_SOUND_SERVER(server);
  EXPECT_EQ(invoke("list_computer_audio_apps").json, R"([{"pid":0,"name":"Everything"}])");
  const auto tone = server.folder() / "long.wav";
  write_constant_wav(tone, 30, 1000);
  const pid_t player = server.start_tool({"paplay", "--device=speakers", tone.string()});
  json apps;
  ASSERT_TRUE(wait_until([&] {
    apps = ok("list_computer_audio_apps");
    return apps.size() == 2;
  })) << apps.dump();
  EXPECT_EQ(apps[0], json({{"pid", 0}, {"name", "Everything"}}));
  // Named by its program file (paplay is a link to pacat on Debian).
  const std::string program = std::filesystem::read_symlink("/proc/" + std::to_string(player) + "/exe").stem();
  EXPECT_EQ(apps[1], json({{"pid", player}, {"name", program}}));
}

TEST_F(CaptureCommands, MicrophonesAreTheSourcesThatAreNoMonitors) {
  NEED_SOUND_SERVER(server);
  EXPECT_EQ(invoke("list_audio_input_devices").json, R"([{"id":"testmic","label":"Test Microphone"}])");
}

}  // namespace
}  // namespace vorda::testing
