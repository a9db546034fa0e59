// The page's speech recognition in the real window: a private X server, a private sound
// server whose default source hears what plays on its speakers (espeak-ng saying "hello
// world", played in real time), and the fake `whisper-server` as the engine. The shell
// runs in a child process with the real dispatcher; a page script uses the constructor as
// the page's callers do and reports through the bridge.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "audio/speech_session.h"
#include "desktop/shell.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "support/fake_speech_engine.h"
#include "support/test_env.h"
#include "support/x_display.h"

#include "spoken_microphone.h"
#include "window_child.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

constexpr const char* kPageScript = R"JS(
(async () => {
  const call = (cmd, args = {}) => window.webkit.messageHandlers.vorda.postMessage({cmd, args});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const out = {log: []};
  try {
    out.before = typeof window.SpeechRecognition + '/' + typeof window.webkitSpeechRecognition;
    await call('test-install');
    const setup = await call('ensure_whisper_setup');
    out.setup = setup.err ?? 'ok';
    for (const end = performance.now() + 180000; !window.SpeechRecognition && performance.now() < end; ) await sleep(50);
    const R = window.SpeechRecognition;
    out.after = typeof R;
    out.same = R === window.webkitSpeechRecognition;
    out.flag = R && R.vordaLocal === true;

    // Continuous with interim results: three utterances, then stop.
    const rec = new R();
    rec.continuous = true;
    rec.interimResults = true;
    rec.lang = 'en-US';
    rec.maxAlternatives = 5;
    out.finals = [];
    out.interims = 0;
    rec.onstart = () => out.log.push('start');
    rec.onaudiostart = () => out.log.push('audiostart');
    rec.onresult = (e) => {
      for (let i = e.resultIndex; i < e.results.length; i++) {
        const r = e.results[i];
        if (r.isFinal) out.finals.push(r[0].transcript); else out.interims++;
      }
      if (out.finals.length === 3) rec.stop();
    };
    rec.onerror = (e) => out.log.push('error:' + e.error);
    const ended = new Promise((r) => { rec.onend = r; });
    rec.start();
    try { rec.start(); out.secondStart = 'none'; } catch (e) { out.secondStart = e.name; }
    await call('test-play');
    await ended;
    out.log.push('end');

    // One recognizer at a time: a second one's start ends the first with "aborted".
    const a = new R();
    a.continuous = true;
    const aborted = new Promise((r) => { a.onerror = (e) => r(e.error); });
    const aEnded = new Promise((r) => { a.onend = r; });
    const aListens = new Promise((r) => { a.onaudiostart = r; });
    a.start();
    await aListens;
    const b = new R();
    b.continuous = true;
    const bEnded = new Promise((r) => { b.onend = r; });
    b.start();
    out.firstOfTwo = await aborted;
    await aEnded;
    b.abort();
    await bEnded;

    // The engine gone mid-use: the running recognizer ends with "aborted", and a start
    // after that throws until the engine is back.
    const c = new R();
    c.continuous = true;
    const cErrors = [];
    c.onerror = (e) => cErrors.push(e.error);
    const cEnded = new Promise((r) => { c.onend = r; });
    c.start();
    await call('test-break-engine');
    await call('test-play');
    await cEnded;
    out.goneErrors = cErrors;
    try { new R().start(); out.startWhenGone = 'started'; } catch (e) { out.startWhenGone = e.name; }
  } catch (e) {
    out.failure = String(e && e.stack || e);
  }
  await call('report', out);
})();
)JS";

class Events final : public EventSink {
 public:
  explicit Events(ShellHandle& shell) : shell_(shell) {}
  void emit(std::string_view name, const json& payload) override { shell_.emit(name, payload); }

 private:
  ShellHandle& shell_;
};

struct Sound {
  vorda::testing::PulseDaemon* daemon;
  fs::path wav;
};

// Runs the shell with the embedded page until the parent ends it.
[[noreturn]] void run_speech_shell(const std::string& display, const fs::path& dir,
                                   Sound sound) {
  vorda::testing::enter_window_child(display, dir);
  auto app = runtime::App::create(nullptr);
  auto setup = [app](ShellHandle& shell) -> Result<void> {
    app->set_events(std::make_shared<Events>(shell));
    return vorda::testing::evaluate_when_loaded(kPageScript);
  };
  auto own = [sound](const std::string& name, const CommandReply& reply) {
    if (name == "get_voice_activation") {
      // The page's wake-phrase listener would take the one recognizer of the process: here the
      // test's page script is the only listener.
      reply(CommandAnswer{true, "false", ""});
      return true;
    }
    if (name == "test-install") {
      vorda::testing::install_fake_speech_engine();
      reply(CommandAnswer{});
      return true;
    }
    if (name == "test-play") {
      // "hello world" three times, in real time, with pauses between.
      sound.daemon->run_tool({"sh", "-c", vorda::testing::SpokenMicrophone::play_line(sound.wav, 3, "0.8") + "; sleep 1.5"});
      reply(CommandAnswer{});
      return true;
    }
    if (name == "test-break-engine") {
      // The server goes away and cannot be started again.
      const fs::path bin = *runtime::whisper_bin_dir();
      write_file(bin / "fake-whisper-server.json", R"({"failStart": true})");
      if (auto r = audio::installed_recognizer()) r->server().stop();
      reply(CommandAnswer{});
      return true;
    }
    return false;
  };
  vorda::testing::run_window_child(app, dir, setup, own);
}

TEST(SpeechInTheWindow, ThePageRecognizesWhatTheMicrophoneHears) {
  if (auto why = vorda::testing::spoken_microphone_missing(); !why.empty()) GTEST_SKIP() << why;
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  // What plays on the speakers is what the microphone hears.
  vorda::testing::SpokenMicrophone mic;
  ASSERT_NO_FATAL_FAILURE(mic.open());
  const auto dir = fresh_dir("speech-window");
  const fs::path wav = dir / "hello.wav";
  ASSERT_NO_FATAL_FAILURE(vorda::testing::SpokenMicrophone::say("hello world", wav));
  const fs::path bin = *runtime::whisper_bin_dir();
  // The fake server answers what espeak-ng said.
  write_file(bin / "fake-whisper-server.json", R"({"text": " Hello world."})");

  vorda::testing::WindowChild child(
      dir, [&] { run_speech_shell(x.name(), dir, Sound{&mic.daemon(), wav}); });
  ASSERT_GT(child.pid(), 0);

  ASSERT_NO_FATAL_FAILURE(child.await_report());
  const json r = child.report();
  SCOPED_TRACE(r.dump());
  EXPECT_FALSE(r.contains("failure"));
  EXPECT_EQ(r["before"], "undefined/undefined") << "no constructor before the engine is installed";
  EXPECT_EQ(r["setup"], "ok");
  EXPECT_EQ(r["after"], "function") << "the constructor appears without a reload";
  EXPECT_EQ(r["same"], true);
  EXPECT_EQ(r["flag"], true);
  EXPECT_EQ(r["secondStart"], "InvalidStateError");
  EXPECT_EQ(r["finals"], json::array({"Hello world.", "Hello world.", "Hello world."}));
  EXPECT_EQ(r["log"], json::array({"start", "audiostart", "end"}));
  EXPECT_EQ(r["firstOfTwo"], "aborted");
  EXPECT_EQ(r["goneErrors"], json::array({"aborted"}));
  EXPECT_EQ(r["startWhenGone"], "NotAllowedError");
  // One server start for the three utterances (and one failed start after the break).
  std::ifstream starts(bin / "fake-whisper-server-argv.log");
  int n = 0;
  for (std::string line; std::getline(starts, line);) ++n;
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace vorda::desktop
