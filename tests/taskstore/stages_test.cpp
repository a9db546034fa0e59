/*
 * Checks the task stages of boards, which are kept together as one JSON object in a single
 * setting, keyed by board. The pure helpers that normalise a board key and clean a stage list are
 * tested first. The fixture tests then save and list stages through the store and compare the
 * exact stored text. They cover the defaults used when an entry can't be read, the copies kept of
 * a setting that is about to be replaced, and saves made at once from two connections.
 */
#include "taskstore/stages.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/settings.h"
#include "store/store_fixture.h"
#include "util/log.h"
#include "util/time.h"

namespace vorda::taskstore {
namespace {

using Stages = std::vector<TaskStage>;

class StagesTest : public vorda::testing::StoreTest {
 protected:
  // A failed read is reported here and comes back as an empty list, so a comparison with the three
  // default stages fails too.
  Stages list(std::string_view board) {
    auto r = list_task_stages(*db, board);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Stages{};
  }
  // Gives the raw setting text, with markers for an absent setting and for a failed read, so tests
  // can compare the exact JSON.
  std::string stored() {
    auto v = store::get_setting(*db, kTaskStagesKey);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? v->value_or("<none>") : "<error>";
  }
  void store_setting(const std::string& text) { ASSERT_TRUE(store::set_setting(*db, kTaskStagesKey, text).ok()); }
  // The kept copies of unreadable settings, byte for byte, oldest first.
  std::vector<std::string> kept() {
    // The value is read as a blob because a kept text may hold bytes that are not valid UTF-8. The
    // keys end in a time, which is why sorting by key puts the oldest copy first.
    auto r = db->run([](store::Conn& c) -> Result<std::vector<std::string>> {
      return c.query_all(
          "SELECT CAST(value AS BLOB) FROM settings WHERE key LIKE 'task_stages.unreadable.%' ORDER BY key",
          [](const store::Row& row) {
            auto bytes = row.blob(0);
            return std::string(bytes.begin(), bytes.end());
          });
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<std::string>{};
  }
};

TEST(BoardKey, TrimsAndNamesTheGeneralBoard) {
  EXPECT_EQ(board_key(""), "all");
  // U+3000 is the ideographic space: trimming covers Unicode blanks, not just ASCII ones.
  EXPECT_EQ(board_key(" \t\u3000"), "all");
  EXPECT_EQ(board_key("all"), "all");
  EXPECT_EQ(board_key("  proj::alpha "), "proj::alpha");
  // Only the exact lower-case word names the general board, so "ALL" stays a key of its own.
  EXPECT_EQ(board_key("ALL"), "ALL");
}

TEST(CleanStages, TrimsAndDropsWhatMayNotBeStored) {
  const std::string id48(48, 'a');
  const std::string id49(49, 'a');
  // Trimming comes before the checks, so "  review " passes as "review". Upper case, a space
  // inside the id and a title of blanks each drop the stage. An id of 48 characters still fits,
  // one of 49 does not, and digits, "_" and "-" are allowed.
  Stages given{{"  review ", " In review  "}, {"Bad", "Upper"}, {"a b", "Space"}, {"ok", "   "},
               {id48, "Long"},          {id49, "Too long"}, {"x_1-y", "Mixed"}, {"", "No id"}};
  EXPECT_EQ(clean_task_stages(given), (Stages{{"review", "In review"}, {id48, "Long"}, {"x_1-y", "Mixed"}}));
}

TEST_F(StagesTest, NoSettingGivesTheDefaults) {
  const Stages defaults{{"todo", "To Do"}, {"doing", "Doing"}, {"done", "Done"}};
  EXPECT_EQ(list(""), defaults);
  EXPECT_EQ(list("all"), defaults);
  EXPECT_EQ(list("proj::x"), defaults);
  // Listing the defaults must not write them; the setting is still absent after three reads.
  EXPECT_EQ(stored(), "<none>");
}

TEST_F(StagesTest, SaveStoresTrimmedStagesPerBoard) {
  // A stage that fails cleaning is dropped without an error as long as another one remains. The
  // return value is the cleaned list, the same that is stored.
  auto saved = save_task_stages(*db, "  ", {{" todo ", " Later "}, {"Bad", "dropped"}, {"ship", "Ship"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, (Stages{{"todo", "Later"}, {"ship", "Ship"}}));
  EXPECT_EQ(stored(), R"({"all":[{"id":"todo","title":"Later"},{"id":"ship","title":"Ship"}]})");

  // Blank, empty and "all" name the same board; another case of the word is another board.
  EXPECT_EQ(list("all"), *saved);
  EXPECT_EQ(list(""), *saved);
  // Three is the number of default stages: "ALL" has no entry, so the one saved under "all" does
  // not show.
  EXPECT_EQ(list("ALL").size(), 3u);

  ASSERT_TRUE(save_task_stages(*db, "proj::b", {{"a", "A"}}).ok());
  // The second board joins the same JSON object, and the first board's entry stays as it was.
  EXPECT_EQ(stored(), R"({"all":[{"id":"todo","title":"Later"},{"id":"ship","title":"Ship"}],)"
                      R"("proj::b":[{"id":"a","title":"A"}]})");
  EXPECT_EQ(list("all"), *saved);
  EXPECT_EQ(list(" proj::b "), (Stages{{"a", "A"}}));

  // A later save of a board replaces its entry only.
  ASSERT_TRUE(save_task_stages(*db, "all", {{"one", "One"}}).ok());
  EXPECT_EQ(list("all"), (Stages{{"one", "One"}}));
  EXPECT_EQ(list("proj::b"), (Stages{{"a", "A"}}));
}

TEST_F(StagesTest, RefusedSavesChangeNothing) {
  store_setting(R"({"all":[{"id":"a","title":"A"}]})");
  const std::string before = stored();
  struct Case {
    Stages stages;
    std::string error;
  };
  // The checks run on the cleaned list. In the second case all three stages are dropped, which
  // leaves none; in the third " x " is trimmed to "x" and then collides with the first stage.
  const Case cases[] = {
      {{}, "a board needs at least one stage"},
      {{{"Bad", "Upper"}, {"a b", "Space"}, {"ok", " "}}, "a board needs at least one stage"},
      {{{"x", "One"}, {" x ", "Two"}}, "duplicate stage 'x'"},
      {{{"a", "A"}, {"b", "B"}, {"a", "Again"}}, "duplicate stage 'a'"},
  };
  for (const auto& c : cases) {
    auto r = save_task_stages(*db, "all", c.stages);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // Compared after every case, since a refused save must leave the stored text exactly as it
    // was.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(StagesTest, UnusableEntriesListTheDefaults) {
  // Both stage forms read, the object and the [id, title] pair, and reading does not trim a title.
  // One bad stage spoils its board: in "badid" the stage "a" is fine, but "B" turns the whole
  // entry into the defaults. The other boards are not affected.
  store_setting(R"({"good":[{"id":"a","title":" untrimmed "}, ["b", "B"]],)"
                R"("empty":[],"object":{"id":"a","title":"A"},"untitled":[{"id":"a"}],)"
                R"("badid":[{"id":"a","title":"A"},{"id":"B","title":"B"}],"number":[1],"text":"x"})");
  EXPECT_EQ(list("good"), (Stages{{"a", " untrimmed "}, {"b", "B"}}));
  for (const char* board : {"empty", "object", "untitled", "badid", "number", "text", "all"})
    EXPECT_EQ(list(board).size(), 3u) << board;
}

TEST_F(StagesTest, AnUnreadableSettingIsReplacedByTheFirstSave) {
  // JSON that parses but is not an object, such as [1,2], counts as unreadable just like broken
  // text.
  for (const char* text : {"", "not json", "[1,2]", "\"x\"", "{\"all\":"}) {
    store_setting(text);
    EXPECT_EQ(list("all").size(), 3u) << text;
    // The copies made in this loop follow one another quickly, so their keys must differ or a
    // later copy would overwrite an earlier one.
    ASSERT_TRUE(save_task_stages(*db, "b", {{"s", "S"}}).ok());
    EXPECT_EQ(stored(), R"({"b":[{"id":"s","title":"S"}]})") << text;
  }
  // Each unreadable text was kept before it was replaced; the empty text held nothing.
  EXPECT_EQ(kept(), (std::vector<std::string>{"not json", "[1,2]", "\"x\"", "{\"all\":"}));
}

TEST_F(StagesTest, AnUnreadableSettingIsKeptByteForByteAndEarlierCopiesStay) {
  const auto logs = vorda::testing::fresh_dir("logs");
  // Logs go to a fresh folder so that the warning can be looked up in the file below.
  log::init(logs, false);
  // The byte 0xff occurs in no valid UTF-8 text, so this value is neither JSON nor proper text.
  const std::string first = "{broken \xff\x01";
  store_setting(first);
  EXPECT_EQ(list("all").size(), 3u);  // bytes that are not UTF-8 make it unreadable, not an error
  ASSERT_TRUE(save_task_stages(*db, "all", {{"todo", "Later"}}).ok());
  EXPECT_EQ(kept(), std::vector<std::string>{first});
  const std::string key = text_of("SELECT key FROM settings WHERE key LIKE 'task_stages.unreadable.%'");
  // What follows the prefix in the key must parse as an RFC 3339 time.
  EXPECT_TRUE(timefmt::parse_rfc3339(key.substr(std::string(kUnreadableStagesPrefix).size()))) << key;
  // Lines may still be buffered, so they are flushed before the file is read.
  log::flush();
  EXPECT_NE(vorda::testing::read_file(logs / "vorda.log").find("[warning] [taskstore] the stored task stages could not be read; kept them under " + key),
            std::string::npos);

  // A readable value is saved over without a copy; a second broken one gets its own.
  ASSERT_TRUE(save_task_stages(*db, "all", {{"todo", "Soon"}}).ok());
  store_setting("{broken again");
  ASSERT_TRUE(save_task_stages(*db, "b", {{"s", "S"}}).ok());
  EXPECT_EQ(kept(), (std::vector<std::string>{first, "{broken again"}));
  EXPECT_EQ(list("b"), (Stages{{"s", "S"}}));
}

TEST_F(StagesTest, OtherMembersSurviveASave) {
  // "z" is no stage list and "a" uses the pair form; a save of "m" must carry both over unchanged.
  // The members come back sorted by name, so "a" moves ahead of "z".
  store_setting(R"({"z":{"keep":1.5},"a":[["x","X"]]})");
  ASSERT_TRUE(save_task_stages(*db, "m", {{"s", "S"}}).ok());
  EXPECT_EQ(stored(), R"({"a":[["x","X"]],"m":[{"id":"s","title":"S"}],"z":{"keep":1.5}})");
  EXPECT_EQ(list("a"), (Stages{{"x", "X"}}));
}

TEST_F(StagesTest, SavesFromTwoConnectionsKeepEveryBoard) {
  // A second handle on the same file stands for the MCP process.
  auto other = store::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  constexpr int kBoards = 25;
  // All boards share one stored value, so a save reads it, changes one entry and writes the whole
  // back. If two saves could overlap between read and write, the later one would drop the other's
  // board. A failed ASSERT leaves this lambda only, and both threads are still joined.
  auto save_all = [](store::Db& d, const std::string& prefix) {
    for (int i = 0; i < kBoards; ++i) {
      auto r = save_task_stages(d, prefix + std::to_string(i), {{"s", "S"}});
      ASSERT_TRUE(r.ok()) << r.error();
    }
  };
  std::thread a([&] { save_all(*db, "a"); });
  std::thread b([&] { save_all(**other, "b"); });
  a.join();
  b.join();
  for (int i = 0; i < kBoards; ++i) {
    EXPECT_EQ(list("a" + std::to_string(i)), (Stages{{"s", "S"}})) << i;
    EXPECT_EQ(list("b" + std::to_string(i)), (Stages{{"s", "S"}})) << i;
  }
}

}  // namespace
}  // namespace vorda::taskstore
