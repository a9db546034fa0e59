// End to end: a page in WebKitGTK calling through the bridge, under a private X server.
// The shell runs in a child process with a page of the test's own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "runtime/data_dir.h"
#include "app/dispatch.h"
#include "desktop/app_config.h"
#include "desktop/shell.h"
#include "runtime/state.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

// A JSON string is also a valid JavaScript literal, so paths with quotes or backslashes can be
// pasted into the script.
std::string js_string(const std::string& s) { return json(s).dump(); }

// The test forks a child that runs the real shell with a small page. The page makes its calls one
// after another, gathers the answers in one object and sends it with the "report" command. The
// child writes that object to report.json and exits with 0, and only then does the parent read the
// file and check each answer.
TEST(Bridge, PageCallsReachTheDispatcherAndTheModulesOnlyAsAllowed) {
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("bridge");
  const auto allowed = dir / "audio" / "s1" / "clip.txt";
  // This file sits in the test folder but not under audio, the only folder the hooks below allow
  // for assets.
  const auto outside = dir / "secret.txt";
  write_file(allowed, "clip bytes");
  write_file(outside, "secret");
  const auto report = dir / "report.json";

  // The inline script sets a flag that must stay unset, as the content security policy blocks it.
  // The test's own code therefore has to come from /test.js.
  const std::string index =
      "<!doctype html><html><head><meta charset=utf-8>"
      "<script>window.__inlineRan = true;</script>"
      "<script src=\"/test.js\"></script></head><body>bridge test</body></html>";
  // Every await finishes before the next call starts, so afterThrow really runs after throws. An
  // exception in the page lands in results.error and the report is still sent, which gives the
  // parent a reason instead of a timeout. ALLOWED, OUTSIDE and the other capitals are constants
  // put in front of this text further down.
  const std::string script = R"JS(
const call = (cmd, args) => window.webkit.messageHandlers.vorda.postMessage({cmd, args});
const results = {};
const got = [];
window.__vordaEmit = (name, payload) => got.push({name, payload});
(async () => {
  try {
    results.nope = await call('nope', {});
    results.version = await call('plugin:app|version', {});
    results.maximize = await call('plugin:window|maximize', {});
    results.unregisterAll = await call('plugin:global-shortcut|unregister_all', {});
    results.minSize = await call('plugin:window|set_min_size', {width: 500, height: 900});
    results.minSizeValue = await call('plugin:window|set_min_size', {value: {Logical: {width: 390, height: 844}}});
    results.minSizeBad = await call('plugin:window|set_min_size', {width: 'wide'});
    results.decorated = await call('plugin:window|is_decorated', {});
    results.noCmd = await call(undefined, {});
    results.ping = await call('ping', {n: 1});
    results.throws = await call('throws', {});
    results.afterThrow = await call('plugin:app|version', {});
    // The ping's event comes through the window's own road, which may be behind its answer.
    while (got.length === 0) await new Promise(r => requestAnimationFrame(r));
    results.events = got;
    results.inlineBlocked = window.__inlineRan !== true;
    results.asset = await fetch('vorda-asset://localhost/' + encodeURIComponent(ALLOWED)).then(r => r.text()).catch(e => 'failed: ' + e);
    results.outside = await fetch('vorda-asset://localhost/' + encodeURIComponent(OUTSIDE)).then(r => 'status ' + r.status).catch(e => 'failed');
    results.picture = await new Promise(r => {
      const img = new Image();
      img.onload = () => r(img.naturalWidth + 'x' + img.naturalHeight);
      img.onerror = () => r('failed');
      img.src = 'vorda-asset://localhost/' + encodeURIComponent(PICTURE);
    });
    results.fifo = await call('read_audio_file', {path: FIFO});
    results.fifoAsset = await fetch('vorda-asset://localhost/' + encodeURIComponent(ASSET_FIFO)).then(r => 'status ' + r.status).catch(e => 'failed');
    location.href = 'file:///etc/hostname';
    // A window to look in, not a wait for a state: a navigation let through would end this
    // script before its report, and a loaded machine only shortens what is seen here.
    await new Promise(r => setTimeout(r, 300));
    results.stayed = location.href;
  } catch (e) {
    results.error = String(e);
  }
  await call('report', results);
})();
)JS";
  // A 1x1 GIF among the files the page may load.
  const auto picture = dir / "audio" / "s1" / "dot.gif";
  // The length is given because the bytes contain NULs, at which a string built from the bare
  // literal would stop.
  write_file(picture, std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                  "\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00"
                                  "\x00\x02\x02\x44\x01\x00\x3b",
                                  43));
  // A named pipe in the audio folder: reading it must not wait for a writer.
  auto audio = runtime::audio_dir();
  ASSERT_TRUE(audio.ok()) << audio.error();
  const auto fifo = *audio / "pipe.wav";
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // so here. A plain open would hang the command. This pipe lies in the program's own audio
  // folder, where read_audio_file is asked for it, and not in the test's audio folder.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // And one among the files the page may load: the window must not wait on it either.
  const auto asset_fifo = dir / "audio" / "s1" / "pipe.wav";
  ASSERT_EQ(::mkfifo(asset_fifo.c_str(), 0600), 0);
  // The constants come first, since the script uses them as soon as it runs.
  const std::string test_js = "const ALLOWED = " + js_string(allowed.string()) + ";\nconst OUTSIDE = " +
                              js_string(outside.string()) + ";\nconst PICTURE = " + js_string(picture.string()) +
                              ";\nconst FIFO = " + js_string(fifo.string()) + ";\nconst ASSET_FIFO = " + js_string(asset_fifo.string()) +
                              ";\n" + script;

  // The child leaves only through _exit, so it never returns into gtest and never runs the
  // destructors of objects it shares with the parent, such as the private display.
  pid_t pid = ::fork();
  if (pid == 0) {
    vorda::testing::detach_from_test();
    // The shell's stderr goes to a file because the parent later looks in it for the log line of
    // the throwing command, and prints it when the child fails.
    FILE* err = std::freopen((dir / "shell.err").c_str(), "w", stderr);
    (void)err;
    ::setenv("DISPLAY", x.name().c_str(), 1);
    // EmbeddedFile gets bare pointers into these strings, so both vectors must stay alive and
    // unchanged while the shell runs. Each entry carries two sizes: the packed one and the one
    // before compression.
    std::vector<std::string> paths{"/index.html", "/test.js"}, packed{brotli_compress(index), brotli_compress(test_js)};
    std::vector<EmbeddedFile> files{
        {paths[0].c_str(), reinterpret_cast<const unsigned char*>(packed[0].data()), packed[0].size(), index.size()},
        {paths[1].c_str(), reinterpret_cast<const unsigned char*>(packed[1].data()), packed[1].size(), test_js.size()}};
    auto app = runtime::App::create(nullptr);
    ShellHandle* handle = nullptr;
    ShellHooks hooks;
    // Setup keeps the handle for the ping branch below, which uses it without a check, so setup
    // has to run before the page's first ping.
    hooks.setup = [&handle](ShellHandle& h) {
      handle = &h;
      return Status{};
    };
    // The test answers report, throws and ping itself; any other name that arrives here goes to
    // the program's real dispatcher.
    hooks.dispatch = [&](const std::string& name, json args, CommandReply reply) {
      if (name == "report") {
        write_file(report, args.dump(2));
        reply(CommandAnswer{});
        // The exit waits for an idle callback, so this dispatch call can return first. The report
        // is already on disk by then.
        g_idle_add([](gpointer) -> gboolean { ::_exit(0); }, nullptr);
        return;
      }
      // The exception leaves the hook on purpose: the shell has to catch it, answer the page and
      // keep running.
      if (name == "throws") throw std::runtime_error("boom");
      if (name == "ping") {
        // The event is sent before the answer, but the two travel separately, which is why the
        // page waits for it.
        handle->emit("pong", args);
        reply(CommandAnswer{});
        return;
      }
      // The reply is captured by value, so it stays valid if the answer comes after this function
      // has returned.
      app::handle_call(app, name, commands::Payload(std::move(args)), [reply](commands::Answer a) {
        reply(CommandAnswer{a.ok, a.json, a.error});
      });
    };
    hooks.asset_roots = [dir] { return std::vector<std::filesystem::path>{dir / "audio"}; };
    hooks.website_data_dir = (dir / "webdata").string();
    ::_exit(run_shell(build_app_context(files), std::move(hooks), {"vorda"}));
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  // WNOHANG keeps the wait bounded. If time runs out the child is killed and then reaped, and
  // since a killed child did not exit normally, the check below fails and shows its stderr.
  if (!vorda::testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, vorda::testing::kStateWait,
                                  std::chrono::milliseconds(100))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "shell status " << status << "\n" << read_file(dir / "shell.err");
  json r = json::parse(read_file(report));
  SCOPED_TRACE(r.dump(2));
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["nope"], (json{{"err", "Command nope not found"}}));
  EXPECT_EQ(r["version"], (json{{"ok", "0.1.345"}}));
  EXPECT_EQ(r["maximize"], (json{{"err", "Command plugin:window|maximize not allowed"}}));
  EXPECT_EQ(r["unregisterAll"], (json{{"err", "Command plugin:global-shortcut|unregister_all not allowed"}}));
  // The size is accepted both as plain width and height and wrapped in value.Logical, while a
  // width that is text gives an error.
  EXPECT_EQ(r["minSize"], (json{{"ok", nullptr}}));
  EXPECT_EQ(r["minSizeValue"], (json{{"ok", nullptr}}));
  EXPECT_TRUE(r["minSizeBad"].contains("err"));
  EXPECT_EQ(r["decorated"], (json{{"ok", false}}));
  EXPECT_TRUE(r["noCmd"].contains("err"));
  EXPECT_EQ(r["ping"], (json{{"ok", nullptr}}));
  // A command that throws is answered as a failure and logged; the window goes on.
  EXPECT_EQ(r["throws"], (json{{"err", "throws failed: boom"}}));
  EXPECT_EQ(r["afterThrow"], (json{{"ok", "0.1.345"}}));
  EXPECT_NE(read_file(dir / "shell.err").find("page command throws failed: boom"), std::string::npos)
      << read_file(dir / "shell.err");
  EXPECT_EQ(r["fifo"], (json{{"err", "pipe.wav is not a regular file"}}));
  ASSERT_TRUE(r.contains("fifoAsset")) << "the window waited on a named pipe among its assets";
  // The page may see an error status or a failed fetch; either is fine as long as the pipe is not
  // served.
  EXPECT_NE(r["fifoAsset"], "status 200");
  // The page stores the live array and not a copy, so a second event arriving before the report
  // would show up here too.
  EXPECT_EQ(r["events"], (json::array({{{"name", "pong"}, {"payload", {{"n", 1}}}}})));
  EXPECT_EQ(r["inlineBlocked"], true) << "the content security policy must block inline scripts";
  EXPECT_EQ(r["asset"], "clip bytes");
  EXPECT_EQ(r["picture"], "1x1") << "a picture in the file-asset scheme, as the page's assetUrl builds it";
  EXPECT_NE(r["outside"], "status 200");
  // rfind with position 0 tests for a prefix: the page is still on its own origin, so the jump to
  // a file URL was not followed.
  EXPECT_EQ(r["stayed"].get<std::string>().rfind("vorda://localhost/", 0), 0u);
}

}  // namespace
}  // namespace vorda::desktop
