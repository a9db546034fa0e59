/*
 * Covers four small utilities that share no state: random ids, flag parsing, a lock that remembers
 * failure, and an event recorder. The lock tests matter most, as they separate a returned error,
 * which leaves the lock usable, from an exception, which does not.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "util/events.h"
#include "util/flags.h"
#include "util/poison_mutex.h"
#include "util/uuid.h"

namespace {

TEST(Uuid, IsVersion4Text) {
  // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, whose
  // top two bits are 10.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = vorda::uuid_v4();
    EXPECT_TRUE(std::regex_match(u, form)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Flags, OnlyZeroFalseAndOffMeanFalse) {
  struct Case {
    std::optional<std::string_view> value;
    bool expected;
  };
  // Case and surrounding whitespace are ignored, but the rest must match whole, so "00" is true. A
  // missing value is true as well.
  const Case cases[] = {
      {"0", false}, {"false", false}, {"off", false}, {" OFF ", false}, {"False", false}, {"\t0\n", false},
      {"1", true},  {"true", true},   {"", true},     {"no", true},     {std::nullopt, true}, {"00", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vorda::flag_value(c.value), c.expected) << (c.value ? *c.value : "<none>");
}

TEST(PoisonMutex, AHolderThatThrowsPoisonsTheLockForGood) {
  vorda::PoisonMutex m;
  EXPECT_TRUE(m.with([] { return vorda::Result<int>(1); }).ok());
  EXPECT_THROW(m.with([]() -> vorda::Result<int> { throw std::runtime_error("boom"); }), std::runtime_error);
  auto r = m.with([] { return vorda::Result<int>(2); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  // Still poisoned later, from another thread too.
  std::thread([&] { EXPECT_FALSE(m.lock().ok()); }).join();
}

TEST(PoisonMutex, AnErrorResultDoesNotPoisonAndOwnTextIsUsed) {
  vorda::PoisonMutex m("poisoned llm lock");
  auto r = m.with([]() -> vorda::Result<int> { return vorda::err("nope"); });
  EXPECT_EQ(r.error(), "nope");
  EXPECT_FALSE(m.poisoned());
  // The guard is destroyed while the exception unwinds, and that alone poisons the lock; the
  // thrown type need not derive from std::exception.
  try {
    auto g = m.lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(m.lock().error(), "poisoned llm lock");
}

TEST(Events, RecordingSinkKeepsOrder) {
  vorda::RecordingEventSink sink;
  sink.emit("notes-updated", nullptr);
  sink.emit("session-updated", {{"id", "s1"}});
  auto ev = sink.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].name, "session-updated");
  EXPECT_EQ(ev[1].payload["id"], "s1");
  EXPECT_EQ(sink.count("notes-updated"), 1u);
}

}  // namespace
