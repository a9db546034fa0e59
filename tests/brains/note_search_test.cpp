#include "brains/note_search.h"

#include <gtest/gtest.h>

#include "brains/notes_fixture.h"
#include "util/text.h"

namespace {

namespace br = vorda::brains;
namespace st = vorda::store;
using vorda::records::NoteListItem;
using vorda::testing::add_note;
using vorda::testing::exec_sql;

class NoteSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("search");
    ASSERT_TRUE(db);
  }
  std::vector<NoteListItem> search(const std::string& q) {
    auto r = br::fts_search_notes(*db, q);
    EXPECT_TRUE(r.ok()) << q << ": " << r.error();
    return r.ok() ? *r : std::vector<NoteListItem>{};
  }
  std::vector<std::string> ids(const std::string& q) {
    std::vector<std::string> out;
    for (const auto& n : search(q)) out.push_back(n.id);
    return out;
  }
  std::shared_ptr<st::Db> db;
};

TEST(MatchExpression, EveryWordIsOneQuotedPhrase) {
  struct Case {
    std::string query, match;
  };
  for (const Case& c : std::vector<Case>{
           {"budget", R"x("budget")x"},
           {"budget plan", R"x("budget" OR "plan")x"},
           {"a \t\n b", R"x("a" OR "b")x"},
           {"say \"hi\" (now)", R"x("say" OR "hi" OR "(now)")x"},
           {"\"", R"x("")x"},
           {"x AND NOT y*:", R"x("x" OR "AND" OR "NOT" OR "y*:")x"},
           {"caf\u00e9\u3000ol\u00e9", "\"caf\u00e9\" OR \"ol\u00e9\""},  // ideographic space splits
           {std::string("a\0b", 3), R"x("a" OR "b")x"},                      // a NUL splits as well
           {std::string("\0\0", 2), ""},
       })
    EXPECT_EQ(br::fts_match_expression(c.query), c.match) << c.query;
}

TEST_F(NoteSearchTest, AnyWordFindsANoteAndPinnedNotesComeFirst) {
  add_note(*db, {.id = "A", .title = "budget", .summary = "the budget, the budget, the budget"});
  add_note(*db, {.id = "B", .title = "plan", .pinned = 1});
  add_note(*db, {.id = "C", .title = "unrelated"});
  EXPECT_EQ(ids("budget plan"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ids("BUDGET"), (std::vector<std::string>{"A"}));
}

TEST_F(NoteSearchTest, QuerySyntaxInTheTextIsPlainText) {
  add_note(*db, {.id = "A", .title = "plan"});
  for (const std::string q : {"\"(plan) AND NOT*:", "NEAR(plan budget)", "plan OR", "\"\"\"", "title:plan", "^plan"}) {
    auto r = br::fts_search_notes(*db, q);
    EXPECT_TRUE(r.ok()) << q << ": " << r.error();
  }
  EXPECT_EQ(ids("\"(plan) AND NOT*:"), (std::vector<std::string>{"A"}));  // "(plan)" holds the token plan
  EXPECT_EQ(ids("(budget) \"plan\""), (std::vector<std::string>{"A"}));
  // A NUL would end the query inside a quoted word ("unterminated string"): it parts words,
  // and a query of NULs alone runs the substring search.
  EXPECT_EQ(ids(std::string("plan\0", 5)), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ids(std::string("\0plan\0x", 7)), (std::vector<std::string>{"A"}));
  (void)search(std::string("\0 \0", 3));  // answers, without an error
}

TEST_F(NoteSearchTest, TheSubstringSearchRunsOnlyWhenTheIndexFindsNothing) {
  add_note(*db, {.id = "P", .transcript = "we discussed the planning of it", .created_at = "2026-01-02T00:00:00+00:00"});
  add_note(*db, {.id = "T", .created_at = "2026-01-01T00:00:00+00:00", .tags_json = R"(["replanned"])"});
  add_note(*db, {.id = "Q", .created_at = "2026-01-03T00:00:00+00:00", .pinned = 1, .category = "Planetary"});
  // "plan" is no token of any note: substring matches, pinned first, then newest.
  EXPECT_EQ(ids("plan"), (std::vector<std::string>{"Q", "P", "T"}));
  // The pattern keeps the query as it is: "%" and "_" are wildcards there.
  EXPECT_EQ(ids("pl_n"), (std::vector<std::string>{"Q", "P", "T"}));
  // Once a note matches through the index, the substring search is not asked.
  add_note(*db, {.id = "W", .title = "the plan"});
  EXPECT_EQ(ids("plan"), (std::vector<std::string>{"W"}));
}

TEST_F(NoteSearchTest, ABlankQueryGivesTheWholeNoteList) {
  for (int i = 0; i < 55; ++i)
    add_note(*db, {.id = fmt::format("n{:02}", i), .title = i == 0 ? "" : "t",
                   .created_at = fmt::format("2026-01-01T00:00:{:02}+00:00", i),
                   .status = i == 1 ? "pending" : "ready"});
  add_note(*db, {.id = "binned", .trashed = 1});
  auto rows = search(" \t ");
  ASSERT_EQ(rows.size(), 55u);
  auto by_id = [&](const std::string& id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const NoteListItem& n) { return n.id == id; });
  };
  EXPECT_EQ(by_id("n00").title, "Untitled note");
  EXPECT_EQ(by_id("n01").summary_preview, "Processing\u2026");
  EXPECT_EQ(rows.front().id, "n54");  // newest first
}

TEST_F(NoteSearchTest, HitsAreSearchRows) {
  std::string long_summary;
  for (int i = 0; i < 200; ++i) long_summary += (i % 2 ? "\u00e9" : "x");
  add_note(*db, {.id = "E", .title = "", .summary = "", .transcript = "budget", .status = "error",
                 .status_message = "it broke"});
  add_note(*db, {.id = "L", .title = "budget", .summary = long_summary, .category = "Work",
                 .tags_json = R"(["a","b"])"});
  add_note(*db, {.id = "M", .title = "budget", .tags_json = "not json"});
  auto rows = search("budget");
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& n : rows) {
    EXPECT_EQ(n.status_message, "") << n.id;
    if (n.id == "E") {
      EXPECT_EQ(n.title, "");
      EXPECT_EQ(n.summary_preview, "");
      EXPECT_EQ(n.status, "error");
    } else if (n.id == "L") {
      EXPECT_EQ(n.summary_preview, vorda::text::cut_chars(long_summary, 140));
      EXPECT_EQ(vorda::text::char_count(n.summary_preview), 140u);
      EXPECT_EQ(n.category, "Work");
      EXPECT_EQ(n.tags, (std::vector<std::string>{"a", "b"}));
    } else {
      EXPECT_TRUE(n.tags.empty());
    }
  }
}

TEST_F(NoteSearchTest, TrashedDigestAndBoardNotesNeverComeBack) {
  add_note(*db, {.id = "binned", .title = "budget", .trashed = 1});
  add_note(*db, {.id = "s1::live-digest", .title = "budget"});
  add_note(*db, {.id = "board::main", .title = "budget"});
  for (const std::string q : {"budget", "udge", " "}) EXPECT_EQ(ids(q), (std::vector<std::string>{})) << q;
  add_note(*db, {.id = "live", .title = "budgets"});
  EXPECT_EQ(ids("udge"), (std::vector<std::string>{"live"}));
}

TEST_F(NoteSearchTest, AtMostFiftyHits) {
  exec_sql(*db, "BEGIN");
  for (int i = 0; i < 60; ++i) add_note(*db, {.id = fmt::format("n{:02}", i), .title = "budget"});
  exec_sql(*db, "COMMIT");
  EXPECT_EQ(search("budget").size(), 50u);
  EXPECT_EQ(search("udg").size(), 50u);
}

TEST_F(NoteSearchTest, AnUnreadableRowIsAnError) {
  add_note(*db, {.id = "A", .title = "budget"});
  exec_sql(*db, "UPDATE notes SET duration_secs='long' WHERE id='A'");
  auto r = br::fts_search_notes(*db, "budget");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Invalid column type", 0), 0u) << r.error();
}

}  // namespace
