// A live session recorded in the real window: a private X server, a private sound server whose
// default source hears what plays on its speakers (espeak-ng's speech, played over and over in
// real time), and the shell with the embedded page and the real dispatcher in a child process.
// The page goes live on Ctrl+R, records the microphone through the web view's media capture and
// sends its clips; the core writes them into the session's audio folder, where the test reads
// the first one back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_speech_engine.h"
#include "support/test_env.h"
#include "support/x_display.h"

#include "spoken_microphone.h"
#include "window_child.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Presses Ctrl+R once the frame offers "Go live", then waits for the session's first clip file.
constexpr const char* kGoLiveScript = R"JS(
(async () => {
  const call = (cmd, args = {}) => window.webkit.messageHandlers.vorda.postMessage({cmd, args});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Up to 180 s of the page's own clock each (a loaded machine starts the capture late).
  const until = async (find) => {
    for (const end = performance.now() + 180000; performance.now() < end; ) {
      const found = await find();
      if (found) return found;
      await sleep(100);
    }
    return null;
  };
  const out = {toasts: []};
  const watch = setInterval(() => {
    for (const t of document.querySelectorAll('.toast-text')) {
      if (!out.toasts.includes(t.textContent)) out.toasts.push(t.textContent);
    }
  }, 50);
  try {
    // The button is enabled once the live capture controller has registered.
    const go = await until(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Go live' && !b.disabled));
    out.before = go ? 'Go live' : null;
    window.dispatchEvent(new KeyboardEvent('keydown', {key: 'r', ctrlKey: true, bubbles: true, cancelable: true}));
    const live = await until(async () => {
      const sessions = (await call('list_sessions')).ok ?? [];
      return sessions.find((s) => s.status === 'live');
    });
    out.session = live ? live.id : null;
    if (live) {
      // The first clip holds ten seconds, and the capture may start slowly.
      out.clips = await until(async () => {
        const paths = (await call('list_session_audio', {id: live.id})).ok ?? [];
        return paths.length > 0 ? paths : null;
      });
    }
    out.after = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Pause');
  } catch (e) {
    out.failure = String(e && e.stack || e);
  }
  clearInterval(watch);
  await call('report', out);
})();
)JS";

[[noreturn]] void run_live_shell(const std::string& display, const fs::path& dir) {
  vorda::testing::enter_window_child(display, dir);
  // A data folder of the child's own, with the speech engine installed (going live needs it);
  // the test process's folder stays as the other tests expect it.
  ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
  vorda::testing::install_fake_speech_engine();
  auto app = vorda::testing::set_up_child_app();
  vorda::testing::run_window_child(app, dir, [](ShellHandle&) { return vorda::testing::evaluate_when_loaded(kGoLiveScript); });
}

struct Clip {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::vector<std::int16_t> samples;
};

// A 16-bit PCM WAV with the 44-byte header the core writes.
Clip read_wav(const std::string& bytes) {
  Clip c;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return c;
  std::memcpy(&c.channels, bytes.data() + 22, 2);
  std::memcpy(&c.rate, bytes.data() + 24, 4);
  std::memcpy(&c.bits, bytes.data() + 34, 2);
  c.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(c.samples.data(), bytes.data() + 44, c.samples.size() * 2);
  return c;
}

TEST(LiveInTheWindow, CtrlRRecordsWhatTheMicrophoneHearsIntoAClipFile) {
  if (auto why = vorda::testing::spoken_microphone_missing(); !why.empty()) GTEST_SKIP() << why;
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  vorda::testing::SpokenMicrophone mic;
  ASSERT_NO_FATAL_FAILURE(mic.open());
  const auto dir = vorda::testing::fresh_dir("live-window");
  const fs::path wav = dir / "speech.wav";
  ASSERT_NO_FATAL_FAILURE(
      vorda::testing::SpokenMicrophone::say("The roof needs new tiles before the winter, call the builder on Monday", wav));
  // Someone talks beside the microphone for as long as the test runs (the daemon ends it).
  mic.daemon().start_tool({"sh", "-c", vorda::testing::SpokenMicrophone::play_line(wav, 60, "0.3")});

  vorda::testing::WindowChild child(dir, [&] { run_live_shell(x.name(), dir); });
  ASSERT_GT(child.pid(), 0);
  // The window's start, then the script's three waits (the button, the session, the first clip)
  // in turn: at load 40 the whole took over 180 s.
  ASSERT_NO_FATAL_FAILURE(child.await_report(3 * vorda::testing::kStateWait));
  const json r = child.report();
  SCOPED_TRACE(r.dump());
  EXPECT_FALSE(r.contains("failure"));
  EXPECT_EQ(r["before"], "Go live");
  ASSERT_TRUE(r["session"].is_string()) << "Ctrl+R started no live session\n" << vorda::testing::read_file(dir / "shell.err");
  EXPECT_EQ(r["after"], true) << "the button does not offer Pause while live";
  const auto& toasts = r["toasts"];
  EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Starting live session…"), toasts.end());
  EXPECT_TRUE(std::any_of(toasts.begin(), toasts.end(),
                          [](const json& t) { return t.get<std::string>().rfind("Listening", 0) == 0; }))
      << "no listening toast";
  ASSERT_TRUE(r["clips"].is_array()) << "no clip file within the wait";
  ASSERT_FALSE(r["clips"].empty());

  const fs::path first = r["clips"][0].get<std::string>();
  EXPECT_EQ(first.filename().string().rfind("chunk-000000-", 0), 0u) << first;
  EXPECT_EQ(first.parent_path().filename(), r["session"].get<std::string>()) << "not in the session's folder";
  const Clip clip = read_wav(vorda::testing::read_file(first));
  EXPECT_EQ(clip.rate, 16000u);
  EXPECT_EQ(clip.channels, 1);
  EXPECT_EQ(clip.bits, 16);
  // The first clip of a start: 40 blocks of 4,096 frames.
  EXPECT_EQ(clip.samples.size(), 163840u);
  // The speech is in it: a good part of the clip well above the silence threshold.
  std::size_t loud = 0;
  int peak = 0;
  for (std::int16_t s : clip.samples) {
    const int a = std::abs(static_cast<int>(s));
    peak = std::max(peak, a);
    if (a >= 1000) ++loud;
  }
  EXPECT_GE(loud, 16000u) << "peak " << peak << ": the clip holds no speech";
}

}  // namespace
}  // namespace vorda::desktop
