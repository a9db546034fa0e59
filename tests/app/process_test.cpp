/*
 * Starts real child processes and checks how they are found, run, timed out and ended. The first
 * tests place a harmless program under the model server's name and see which copy is killed; the
 * next ones run shell commands and compare output, status, folder, environment and priority. The
 * last forks a child that ends itself while a thread is still working, and reads what it printed
 * through a pipe. They need a POSIX system with the usual small tools.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/start_modes.h"
#include "platform/process.h"
#include "platform/process_end.h"
#include "runtime/data_dir.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorda::platform::ChildProcess;

namespace {

// A copy of /bin/sleep under the name of the model server.
fs::path fake_server_in(const fs::path& folder) {
  // Makes a real copy instead of a link, so the running executable itself lies in the given
  // folder. That lets two processes share a name and differ only by where they live.
  fs::create_directories(folder);
  fs::path exe = folder / "llama-server";
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

TEST(StaleServers, OnlyTheServerInVordasOwnBinFolderIsEnded) {
  setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
  auto bin = vorda::runtime::bin_dir();
  ASSERT_TRUE(bin.ok());
  // Sleeping 300 seconds keeps both children alive well past the checks, so an early end can only
  // come from a kill.
  auto ours = ChildProcess::start({fake_server_in(*bin).string(), "300"});
  auto elsewhere = ChildProcess::start({fake_server_in(vorda::testing::fresh_dir("other")).string(), "300"});
  ASSERT_TRUE(ours.ok()) << ours.error();
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
  // The child is running its own program once exec is done.
  vorda::testing::wait_until([&] { return !vorda::platform::find_processes_in(*bin, "llama-server").empty(); });
  EXPECT_EQ(vorda::platform::find_processes_in(*bin, "llama-server"), std::vector<pid_t>{ours->pid()});

  vorda::app::kill_llama_servers();
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(ours->wait(), 128 + SIGKILL);
  EXPECT_TRUE(elsewhere->running());
  // Ends the other copy, which would otherwise outlive the test. The same 137 shows that it was
  // still there to be killed.
  EXPECT_EQ(elsewhere->kill_and_wait(), 128 + SIGKILL);
}

TEST(StaleServers, NothingHappensWithoutABinFolder) {
  setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
  vorda::app::kill_llama_servers();
  // Looking for servers must not create the data folder as a side effect.
  EXPECT_FALSE(fs::exists(fs::path(getenv("APPDATA")) / "app.vorda"));
  EXPECT_EQ(vorda::platform::end_processes_in("/nonexistent/bin", "llama-server"), 0);
}

TEST(RunProcess, CollectsBothStreamsAndTheExitStatus) {
  auto r = vorda::platform::run_process({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, DrainsLargeOutputAndPassesArgumentsUnchanged) {
  // 300000 bytes is more than a Linux pipe holds by default (65536), so the child would block for
  // good if its output were read only after it ended. The word "sh" fills $0 and the odd text
  // becomes $1; it comes back unchanged only if no shell interprets it on the way.
  auto r = vorda::platform::run_process({"/bin/sh", "-c", "head -c 300000 /dev/zero; printf '%s' \"$1\"", "sh",
                                         "a b; $(rm -rf /) 'q'"},
                                        10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 300000u + std::string("a b; $(rm -rf /) 'q'").size());
  EXPECT_EQ(r->out.substr(300000), "a b; $(rm -rf /) 'q'");
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeLimit) {
  auto start = std::chrono::steady_clock::now();
  auto r = vorda::platform::run_process({"/bin/sleep", "30"}, 200ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  // Well under the 30 seconds of the sleep, yet loose enough for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProcess, RunsLowerPriorityInItsFolderWithItsEnvironment) {
  fs::path dir = vorda::testing::fresh_dir("cwd");
  vorda::platform::ProcessOptions o;
  o.working_dir = dir;
  o.env = {{"VORDA_TEST_VALUE", "x y"}};
  // `cat` ends only at the end of its input, so this also shows that the child's standard input
  // gives nothing and doesn't hang. `nice` without arguments prints the current niceness.
  auto r = vorda::platform::run_process({"/bin/sh", "-c", "pwd; echo \"$VORDA_TEST_VALUE\"; cat; nice"}, 10s, o);
  ASSERT_TRUE(r.ok());
  int base_nice = 0;
  vorda::platform::ProcessOptions same_priority;
  // Lower priority is the default, so it is turned off here to learn the niceness that the test
  // itself runs at.
  same_priority.lower_priority = false;
  auto mine = vorda::platform::run_process({"nice"}, 10s, same_priority);
  ASSERT_TRUE(mine.ok());
  base_nice = std::stoi(mine->out);
  // Ten is added to the starting niceness, capped at 19: 0 gives 10, and 15 gives 19.
  EXPECT_EQ(r->out, fs::canonical(dir).string() + "\nx y\n" + std::to_string(std::min(base_nice + 10, 19)) + "\n");
}

TEST(RunProcess, AProgramThatCannotStartIsAnError) {
  auto r = vorda::platform::run_process({"/nonexistent/tool"}, 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  EXPECT_FALSE(ChildProcess::start({"no-such-program-anywhere"}).ok());
}

}  // namespace

// A program's end leaves its statics standing for the jobs still running on threads of their
// own; C stdio is flushed and the quick-exit handlers run first. In the sanitizer tree the
// job below reads its static text without pause, so a teardown under it would be reported
// and fail the child.
TEST(ProcessEnd, LeavesTheStaticsStandingForJobsStillRunning) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child must leave through end_process and never return into gtest, or it would go on to run
  // the remaining tests as a second process.
  if (pid == 0) {
    ::close(out[0]);
    ::dup2(out[1], STDOUT_FILENO);
    // The destructor prints, so a teardown of the statics would leave " torn down" in the pipe.
    struct Marker {
      std::string text = "a text long enough to live on the heap";
      ~Marker() { std::fputs(" torn down", stdout); }
    };
    static Marker marker;
    static std::atomic<bool> reading{false};
    std::thread([] {
      for (;;) {
        std::string copy = marker.text;
        reading = !copy.empty();
      }
    }).detach();
    while (!reading) std::this_thread::yield();
    // Written straight to the descriptor, past the stdio buffer, so its place in the output shows
    // when the handler ran.
    std::at_quick_exit([] { (void)!::write(STDOUT_FILENO, " handler", 8); });
    // Standard output is a pipe here and therefore fully buffered: this text reaches the parent
    // only if something flushes it.
    std::fputs("buffered", stdout);
    vorda::platform::end_process(7);
  }
  ::close(out[1]);
  std::string said;
  char buf[256];
  // Ends when read returns 0, which needs every write end closed; that is why the parent has
  // closed its own copy first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 7);
  // The order shows the flush coming before the handler, and the missing " torn down" shows that
  // the statics were left alone.
  EXPECT_EQ(said, "buffered handler");
}
