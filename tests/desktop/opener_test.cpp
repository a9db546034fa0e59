// The opener: what may be opened, and what the page hears of xdg-open's answer. A fake
// `xdg-open` of the test's own lies first on PATH and behaves as the real one does.
#include "platform/opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "desktop/modules.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::platform::check_openable;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

TEST(Opener, OpensWebAndMailAddressesAndPlainFilesOnly) {
  auto dir = fresh_dir("open");
  write_file(dir / "notes.md", "# hi");
  write_file(dir / "run.sh", "#!/bin/sh\n");
  ::chmod((dir / "run.sh").c_str(), 0755);
  write_file(dir / "evil.desktop", "[Desktop Entry]\nExec=rm -rf ~\n");
  struct Case {
    std::string target;
    bool ok;
  } cases[] = {
      {"https://vorda.app/account", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org?subject=Notes", true},
      {"tel:+15551234", true},
      {dir.string(), true},
      {(dir / "notes.md").string(), true},
      {(dir / "run.sh").string(), false},
      {(dir / "evil.desktop").string(), false},
      {(dir / "missing").string(), false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"notes.md", false},
      {"", false},
      {"https://a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_openable(c.target).ok(), c.ok) << c.target;
}

// `xdg-open` as a shell script in a folder of its own, put first on PATH while the object lives.
class FakeXdgOpen {
 public:
  explicit FakeXdgOpen(const std::string& body) : dir_(fresh_dir("xdg-open")) {
    write_file(dir_ / "xdg-open", "#!/bin/sh\n" + body);
    ::chmod((dir_ / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string old_path_;
};

// What xdg-open does on a machine without a program for the address: one line on standard
// error, status 3.
constexpr const char* kNoMethod =
    "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
    "exit 3\n";

// "plugin:shell|open" as the page calls it, waiting `wait` for xdg-open's answer.
Result<json> shell_open(const std::string& target, std::chrono::milliseconds wait) {
  ModuleEnv env;
  env.opener_wait = wait;
  return run_module_command("shell", "open", json{{"path", target}}, env);
}

TEST(Opener, AnAddressNoProgramCanOpenIsAFailureThatNamesIt) {
  FakeXdgOpen fake(kNoMethod);
  auto dir = fresh_dir("targets");
  write_file(dir / "notes.md", "# hi");
  struct Case {
    std::string target;
    std::string error;
  } cases[] = {
      {"mailto:?subject=Roof&body=Who%20fixes%20the%20leak", "No email program could be opened."},
      {"https://vorda.app/account", "No program could open https://vorda.app/account."},
      {dir.string(), "No program could open the folder " + dir.string() + "."},
      {(dir / "notes.md").string(), "No program could open " + (dir / "notes.md").string() + "."},
  };
  for (const auto& c : cases) {
    // Waits as long as xdg-open takes to end on a busy machine: the answer, not the time, is checked.
    auto r = shell_open(c.target, vorda::testing::kStateWait);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Opener, AProgramThatOpensTheAddressIsASuccess) {
  FakeXdgOpen fake("printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\nexit 0\n");
  const std::string mail = "mailto:?subject=Notes&body=Hello";
  auto r = shell_open(mail, vorda::testing::kStateWait);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(read_file(fake.dir() / "opened.txt"), mail + "\n");
}

TEST(Opener, AProgramStillRunningWhenTheWaitEndsCountsAsOpened) {
  // The browser some desktops run in xdg-open's place: it stays until the test ends it.
  FakeXdgOpen fake("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 600 >/dev/null 2>&1\n");
  auto r = shell_open("https://vorda.app/account", std::chrono::milliseconds(200));
  EXPECT_TRUE(r.ok()) << r.error();
  const auto pid_file = fake.dir() / "pid";
  ASSERT_TRUE(vorda::testing::wait_until([&] { return std::filesystem::exists(pid_file) && !read_file(pid_file).empty(); }));
  const int pid = std::stoi(read_file(pid_file));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the program ended before the wait did";
  ::kill(pid, SIGKILL);
}

TEST(Opener, WithoutXdgOpenTheFailureSaysSo) {
  const char* path = std::getenv("PATH");
  const std::string old = path ? path : "";
  ::setenv("PATH", fresh_dir("empty-path").c_str(), 1);
  auto r = shell_open("https://vorda.app/account", vorda::testing::kStateWait);
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace vorda::desktop
