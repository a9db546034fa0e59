/*
 * Checks how a start is given the primary or secondary role, using a fresh folder for each
 * acquiring test, so one test's files cannot decide another's role.
 */
#include "desktop/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::desktop {
namespace {

using vorda::testing::fresh_dir;
using vorda::testing::write_file;

TEST(SingleInstance, ALaterStartHandsOverToTheRunningOne) {
  auto dir = fresh_dir("rt");
  // Declared before `first`, so they are destroyed after it: its callback holds references to all
  // three.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondStart> heard;
  auto first = SingleInstance::acquire(dir, "app.vorda", {{"vorda"}, "/"}, [&](const SecondStart& s) {
    std::lock_guard lock(mu);
    heard.push_back(s);
    cv.notify_all();
  });
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::Primary);

  auto second = SingleInstance::acquire(dir, "app.vorda", {{"vorda", "--x"}, "/home/u"}, nullptr);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)->role(), SingleInstance::Role::Secondary);
  {
    // The handover may arrive before or after `acquire` returns; the predicate covers both, and a
    // timeout stops the test before `heard[0]` is read.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, vorda::testing::kStateWait, [&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].args, (std::vector<std::string>{"vorda", "--x"}));
    EXPECT_EQ(heard[0].cwd, "/home/u");
  }

  // Once the first has ended, the next start runs.
  (*first)->release();
  // `first` and `second` are still in scope here, so it is `release()`, not a destructor, that
  // must free the role.
  auto third = SingleInstance::acquire(dir, "app.vorda", {{"vorda"}, "/"}, nullptr);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ((*third)->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, ASocketLeftByACrashedRunDoesNotBlockTheNextStart) {
  auto dir = fresh_dir("rt");
  // Both names exist but no process is behind them, so their mere presence must not make this
  // start Secondary.
  write_file(dir / "app.vorda.sock", "stale");
  write_file(dir / "app.vorda.lock", "");
  auto first = SingleInstance::acquire(dir, "app.vorda", {{"vorda"}, "/"}, nullptr);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, UsesTheRuntimeFolder) {
  EXPECT_EQ(SingleInstance::default_dir(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));
}

}  // namespace
}  // namespace vorda::desktop
