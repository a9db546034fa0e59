/*
 * Checks which dictation entries the store keeps, cuts, drops, extends and lists first, and that a
 * dismissed signal is held once per id. Rows come either from put, which inserts straight into the
 * table with a chosen age, or from add_dictation_history, whose last argument asks to extend the
 * newest entry. Results are read back through the store's list calls or with plain SQL. The keep
 * setting lives in the same database, so the order of settings, inserts and calls within a test
 * matters.
 */
#include "store/dictation_history.h"

#include <chrono>

#include "store/settings.h"
#include "store_fixture.h"
#include "util/text.h"
#include "util/time.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;

std::string ago(int secs) { return vorda::timefmt::rfc3339(vorda::timefmt::now() - std::chrono::seconds(secs)); }

class DictationTest : public StoreTest {
 protected:
  void put(const std::string& id, const std::string& typed, const std::string& at, const std::string& heard = "") {
    sql("INSERT INTO dictation_history (id, typed, heard, app, created_at) VALUES (?1, ?2, ?3, '', ?4)", id, typed,
        heard, at);
  }
  std::vector<std::string> ids() {
    auto r = st::list_dictation_history(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> out;
    for (const auto& e : r.value_or({})) out.push_back(e.id);
    return out;
  }
};

TEST_F(DictationTest, BlankTextIsNotStoredAndLongTextIsCut) {
  auto blank = st::add_dictation_history(*db, " \t\n", "heard", "app", false);
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->has_value());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dictation_history"), 0);

  std::string long_text;
  // Mixes one-byte and two-byte letters: the first 2000 characters take 3000 bytes, so a cut that
  // counted bytes would show.
  for (int i = 0; i < 2500; ++i) long_text += (i % 2 ? "é" : "a");
  auto added = st::add_dictation_history(*db, "  " + long_text + "  ", "", "Editor", false);
  ASSERT_TRUE(added.ok()) << added.error();
  ASSERT_TRUE(added->has_value());
  EXPECT_EQ(vorda::text::char_count((*added)->typed), 2000u);
  // The expected text comes from the unpadded string, so the outer spaces must go before the cut;
  // otherwise the two leading ones would use up part of the 2000.
  EXPECT_EQ(text_of("SELECT typed FROM dictation_history"), vorda::text::cut_chars(long_text, 2000));
  EXPECT_EQ(st::clip_dictation_text(std::string(2000, 'x')).size(), 2000u);
}

TEST_F(DictationTest, KeepSettingDecidesWhatStays) {
  // "2d" is no known form and reads as "7d".
  ASSERT_TRUE(st::set_setting(*db, "dictation_history_keep", "2d").ok());
  // Seven days are 604,800 seconds: this row is one second past the limit, the next 100 seconds
  // inside it, which leaves room for a slow run.
  put("old", "a", ago(604'801));
  put("young", "b", ago(604'700));
  EXPECT_EQ(ids(), (std::vector<std::string>{"young"}));

  ASSERT_TRUE(st::set_setting(*db, "dictation_history_keep", "1d").ok());
  put("day_old", "c", ago(86'401));
  put("fresh", "d", ago(86'300));
  ASSERT_TRUE(st::apply_dictation_history_keep(*db).ok());
  // Counted with SQL, not through the list, to show that the rows themselves are deleted.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dictation_history WHERE id IN ('young','day_old')"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dictation_history WHERE id='fresh'"), 1);

  ASSERT_TRUE(st::set_setting(*db, "dictation_history_keep", "off").ok());
  auto none = st::add_dictation_history(*db, "typed", "", "", false);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Turning the history off also removes what was there: 'fresh' had survived the one-day limit.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dictation_history"), 0);
}

TEST_F(DictationTest, AppendingExtendsTheNewestEntry) {
  auto first = st::add_dictation_history(*db, "x", "", "", true);  // empty table: a new entry
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dictation_history"), 1);
  // Without this, the entry just made would be newer than the ten-second-old e1 and would take the
  // appended text.
  sql("DELETE FROM dictation_history");

  std::string at = ago(10);
  put("e1", "Hello there  ", at, "");
  auto r = st::add_dictation_history(*db, "world", "wurld", "Mail", true);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The id and time stay those of e1, and its two trailing spaces become a single separator.
  EXPECT_EQ(**r, (st::DictationEntry{"e1", "Hello there world", "wurld", "Mail", at}));

  auto r2 = st::add_dictation_history(*db, "again", "", "", true);
  ASSERT_TRUE(r2.ok() && r2->has_value());
  // An empty heard text adds nothing, not even a space, while an empty app does replace the
  // earlier one.
  EXPECT_EQ((*r2)->heard, "wurld");
  EXPECT_EQ((*r2)->app, "");
  auto r3 = st::add_dictation_history(*db, "more", "said", "Mail", true);
  ASSERT_TRUE(r3.ok() && r3->has_value());
  EXPECT_EQ((*r3)->heard, "wurld said");
  EXPECT_EQ((*r3)->typed, "Hello there world again more");
  auto list = st::list_dictation_history(*db);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], **r3);
}

TEST_F(DictationTest, EqualTimesListTheLaterInsertionFirst) {
  std::string at = ago(5);
  put("first", "a", at);
  put("second", "b", at);
  // Inserted last yet listed last: insertion order only settles equal times.
  put("older", "c", ago(50));
  EXPECT_EQ(ids(), (std::vector<std::string>{"second", "first", "older"}));
}

TEST_F(StoreTest, DismissedSignalsAreKeptOnceEach) {
  ASSERT_TRUE(st::add_dismissed_signal(*db, "sig-1").ok());
  // Backdates the row so that the second add visibly renews its time; the year leads the text, so
  // comparing with "2001" as strings works.
  sql("UPDATE dismissed_signals SET dismissed_at='2000-01-01T00:00:00+00:00'");
  ASSERT_TRUE(st::add_dismissed_signal(*db, "sig-1").ok());
  ASSERT_TRUE(st::add_dismissed_signal(*db, " sig 2 ").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_signals"), 2);
  EXPECT_GT(text_of("SELECT dismissed_at FROM dismissed_signals WHERE id='sig-1'"), "2001");
  auto ids = st::list_dismissed_signal_ids(*db);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, (std::unordered_set<std::string>{"sig-1", " sig 2 "}));
}

}  // namespace
