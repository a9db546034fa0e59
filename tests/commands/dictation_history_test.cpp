/*
 * Pins which dictation history entries survive by age. Rows go straight into the table with a
 * chosen age, then list_dictation_history and set_dictation_settings run over them through the
 * dispatcher. Both commands delete what the keep setting no longer covers, so the tests compare
 * the answers with the rows left in the table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "commands/dictation_fixture.h"
#include "store/settings.h"
#include "util/time.h"

namespace vorda::testing {
namespace {

using nlohmann::json;

class DictationHistoryCommands : public CommandTest {
 protected:
  // The age is taken off the clock at the moment of the call, so of two entries with equal ages
  // the one inserted later is the newer.
  void entry(const std::string& id, std::chrono::hours age, const std::string& typed) {
    sql("INSERT INTO dictation_history (id, typed, heard, app, created_at) VALUES (?1, ?2, 'heard', 'editor', ?3)", id,
        typed, timefmt::rfc3339(timefmt::now() - age));
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& e : ok("list_dictation_history")) ids.push_back(e["id"].get<std::string>());
    return ids;
  }
  // The save command refuses a call with a field missing, so all of them are given and only
  // historyKeep varies.
  json settings(const std::string& keep) {
    return json{{"enabled", true},       {"screenContext", true}, {"shortcut", "Ctrl+Super+Space"},
                {"triggerMode", "hold"}, {"hudMark", "thread"},   {"hudPlace", "caret"},
                {"historyKeep", keep},   {"thinkRules", json::array()}};
  }
};

TEST_F(DictationHistoryCommands, ListsKeptEntriesNewestFirst) {
  // No keep setting is stored, so the default of 7 days applies: 8 days is 192 hours against a
  // limit of 168.
  entry("old", std::chrono::hours(24 * 8), "eight days ago");
  entry("mid", std::chrono::hours(30), "yesterday");
  entry("new", std::chrono::hours(1), "just now");
  entry("tie", std::chrono::hours(1), "just now too");  // stamped after "new"
  json list = ok("list_dictation_history");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].size(), 5u);
  EXPECT_EQ(list[0]["typed"], "just now too");
  EXPECT_EQ(list[0]["heard"], "heard");
  EXPECT_EQ(list[0]["app"], "editor");
  EXPECT_TRUE(list[0]["createdAt"].is_string());
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"tie", "new", "mid"}));
  // The expired row is gone from the table, not just left out of the answer.
  EXPECT_EQ(text_of("SELECT CAST(count(*) AS TEXT) FROM dictation_history WHERE id='old'"), "0");
}

TEST_F(DictationHistoryCommands, SavingTheKeepSettingPrunesAtOnce) {
  entry("a", std::chrono::hours(2), "two hours");
  entry("b", std::chrono::hours(26), "a day and more");
  // One day is 24 hours, so the 26-hour entry goes and the 2-hour one stays. No listing runs
  // before the check, so the save itself did the pruning.
  ok("set_dictation_settings", settings("1d"));
  EXPECT_EQ(text_of("SELECT group_concat(id) FROM dictation_history"), "a");
  ok("set_dictation_settings", settings("off"));
  EXPECT_EQ(text_of("SELECT CAST(count(*) AS TEXT) FROM dictation_history"), "0");
  EXPECT_EQ(ok("list_dictation_history"), json::array());
}

TEST_F(DictationHistoryCommands, KeepOffListsNothingAndARefusedKeepPrunesNothing) {
  entry("a", std::chrono::hours(24 * 20), "twenty days");
  ok("set_dictation_settings", settings("30d"));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a"}));
  // The entry is 20 days old, so it would be lost if the refused 14 days were applied before the
  // check.
  EXPECT_EQ(fails("set_dictation_settings", settings("14d")), "Choose Off, 1 day, 7 days, or 30 days.");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a"}));
  // Writing the row directly skips the pruning done by a save, so the listing has to honour "off"
  // by itself.
  ASSERT_TRUE(store::set_setting(*db, "dictation_history_keep", "off").ok());
  EXPECT_EQ(ok("list_dictation_history"), json::array());
}

}  // namespace
}  // namespace vorda::testing
