#include "brains/note_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "brains/notes_fixture.h"
#include "store/search_tables.h"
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

// A word said again adds no phrase; past the 256th distinct word the query is not read on:
// a long question repeats its words many times over, and each phrase is a walk through the
// index of its own.
TEST(MatchExpression, TheFirst256DistinctWordsEachOnce) {
  EXPECT_EQ(br::fts_match_expression("plan budget plan \"plan\" Plan"), R"x("plan" OR "budget" OR "Plan")x");
  auto words = [](std::size_t from, std::size_t to) {
    std::string q;
    for (std::size_t i = from; i < to; ++i) q += fmt::format("w{} ", i);
    return q;
  };
  auto phrases = [](std::size_t from, std::size_t to) {
    std::string m;
    for (std::size_t i = from; i < to; ++i) m += fmt::format("{}\"w{}\"", i > from ? " OR " : "", i);
    return m;
  };
  ASSERT_EQ(br::kMaxMatchTerms, 256u);
  struct Case {
    std::string query, match;
  } cases[] = {
      {words(0, 256), phrases(0, 256)},
      {words(0, 300), phrases(0, 256)},
      {words(0, 100) + words(0, 100) + words(100, 400), phrases(0, 256)},
  };
  for (const auto& c : cases) EXPECT_EQ(br::fts_match_expression(vorda::text::trim(c.query)), c.match);
  // 8,000 one-letter words: 26 phrases.
  std::string letters;
  for (int i = 0; i < 8000; ++i) letters += fmt::format("{}{}", i ? " " : "", static_cast<char>('a' + i % 26));
  const std::string m = br::fts_match_expression(letters);
  EXPECT_EQ(std::count(m.begin(), m.end(), '"'), 2 * 26);
  EXPECT_TRUE(m.starts_with(R"x("a" OR "b" OR )x") && m.ends_with(R"x( OR "z")x")) << m;
}

TEST(TrigramExpression, EveryTrigramOfTheRunsBetweenWildcards) {
  struct Case {
    std::string query;
    std::optional<std::string> match;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", R"("abc")"},
           {"abcd", R"("abc" AND "bcd")"},
           {"ab", std::nullopt},
           {"ab%cd", std::nullopt},
           {"ab_cd", std::nullopt},
           {"abc%de", R"("abc")"},
           {"a_bcd", R"("bcd")"},
           {"%abc_", R"("abc")"},
           {"aaaa", R"("aaa")"},
           {"abcabc", R"("abc" AND "bca" AND "cab")"},
           {"a b", R"("a b")"},
           {"a\"bc", R"("a""b" AND """bc")"},
           {"\u00e4\u00f6\u00fc", "\"\u00e4\u00f6\u00fc\""},
           {"\u00e4\u00f6", std::nullopt},
           {"%%%", std::nullopt},
           {"___", std::nullopt},
           {std::string("abc\0def", 7), std::nullopt},
           {"ab\xff\xfe", std::nullopt},
       })
    EXPECT_EQ(br::trigram_match_expression(c.query), c.match) << c.query;
  // A long query gives 16 of its trigrams, its first and its last among them.
  const auto long_match = br::trigram_match_expression("abcdefghijklmnopqrstuvwxyz0123456789");
  ASSERT_TRUE(long_match);
  EXPECT_EQ(std::count(long_match->begin(), long_match->end(), '"'), 32);
  EXPECT_EQ(long_match->rfind("\"abc\" AND ", 0), 0u) << *long_match;
  EXPECT_TRUE(long_match->ends_with(" AND \"789\"")) << *long_match;
}

TEST_F(NoteSearchTest, AnyWordFindsANoteAndPinnedNotesComeFirst) {
  add_note(*db, {.id = "A", .title = "budget", .summary = "the budget, the budget, the budget"});
  add_note(*db, {.id = "B", .title = "plan", .pinned = 1});
  add_note(*db, {.id = "C", .title = "unrelated"});
  EXPECT_EQ(ids("budget plan"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ids("BUDGET"), (std::vector<std::string>{"A"}));
}

// A note that only the 257th distinct word of a query names is not found by it; the first
// 256 find theirs.
TEST_F(NoteSearchTest, AQueryFindsByItsFirst256DistinctWords) {
  add_note(*db, {.id = "first", .title = "w0"});
  add_note(*db, {.id = "last_taken", .title = "w255"});
  add_note(*db, {.id = "past", .title = "w256"});
  std::string q;
  for (int i = 0; i < 300; ++i) q += fmt::format("w{} w0 ", i);
  std::vector<std::string> found = ids(q);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"first", "last_taken"}));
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

// ------------------------------------------------------------------- the statements of before

// The search as its two statements ran before the trigram index and the narrow join: the
// index's hits joined to the notes' whole rows, else the LIKE scan of every note.
std::vector<std::string> ids_of_statements_before(st::Db& db, const std::string& query) {
  const std::string trimmed = vorda::text::trim(query);
  auto r = db.run([&](st::Conn& c) -> vorda::Result<std::vector<std::string>> {
    auto id = [](const st::Row& r) { return r.text(0); };
    const std::string match = br::fts_match_expression(trimmed);
    if (!match.empty()) {
      auto hits = c.query_all(
          "SELECT n.id, n.title, n.created_at, n.status, n.summary, n.duration_secs,\n"
          "n.category, n.session_id, n.pinned, n.trashed, n.tags_json, n.mind_map_confidence,\n"
          "n.project_id, n.lens\n"
          "FROM notes_fts f\n"
          "JOIN notes n ON n.id = f.note_id\n"
          "WHERE notes_fts MATCH ?1\n"
          "AND n.trashed = 0\n"
          "AND n.id NOT LIKE '%::live-digest'\n"
          "AND n.id NOT LIKE 'board::%'\n"
          "ORDER BY n.pinned DESC, rank\n"
          "LIMIT 50",
          id, match);
      if (!hits.empty()) return hits;
    }
    return c.query_all(
        "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n"
        "pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"
        "FROM notes\n"
        "WHERE trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "AND (title LIKE ?1 OR summary LIKE ?1 OR transcript LIKE ?1\n"
        "OR category LIKE ?1 OR tags_json LIKE ?1)\n"
        "ORDER BY pinned DESC, created_at DESC LIMIT 50",
        id, "%" + trimmed + "%");
  });
  EXPECT_TRUE(r.ok()) << query << ": " << r.error();
  return r.ok() ? *r : std::vector<std::string>{};
}

class SearchAsBeforeTest : public NoteSearchTest {
 protected:
  // Notes of every kind a query below tells apart: letters of both cases in and outside ASCII,
  // "%" and "_" in the text, bits of a query in different columns of one note, more than 50
  // hits with equal times and equal ranks (ties), pinned, trashed, digest and board notes, and
  // more candidates of the trigram index than are read one by one (1,024).
  void SetUp() override {
    NoteSearchTest::SetUp();
    exec_sql(*db, "BEGIN");
    int n = 0;
    auto at = [](int minute) { return fmt::format("2026-01-01T00:{:02}:00+00:00", minute % 60); };
    auto add = [&](vorda::testing::NoteSpec spec) {
      spec.id = fmt::format("n{:03}", n);
      if (spec.created_at == vorda::testing::NoteSpec{}.created_at) spec.created_at = at(n % 7);
      ++n;
      add_note(*db, spec);
    };
    for (int i = 0; i < 1100; ++i)
      add({.id = "", .title = i % 2 ? "Planning session" : "weekly sync", .summary = "we replanned the annual budget",
           .pinned = i % 9 == 0 ? 1 : 0});
    add({.id = "", .title = "Caf\u00e9 visit", .summary = "CAF\u00c9 and caf\u00e9 and cafe"});
    add({.id = "", .title = "\u00c4rger", .transcript = "\u00e4rgerlich, STRASSE, Stra\u00dfe"});
    add({.id = "", .title = "\u65e5\u672c\u8a9e\u306e\u30e1\u30e2", .category = "\u65e5\u672c"});
    add({.id = "", .title = "growth", .summary = "up 100% this year, 50_50 split, 5050 plans"});
    add({.id = "", .title = "abc", .summary = "bcd"});  // the trigrams of "abcd", in two columns
    add({.id = "", .title = "say \"quoted\" words", .tags_json = R"(["q\"uote","tagged"])"});
    add({.id = "", .title = "mixed CASE Words", .transcript = "MiXeD cAsE"});
    add({.id = "", .title = "planetary", .trashed = 1});
    add_note(*db, {.id = "s::live-digest", .title = "planetary"});
    add_note(*db, {.id = "board::all", .title = "planetary"});
    // A full-text row that note_fts_rows does not name, as an older version wrote them.
    exec_sql(*db,
             "INSERT INTO notes (id, title, created_at, status, pinned) VALUES"
             " ('older', 'weekly notes of an older version', '2026-01-01T00:03:00+00:00', 'ready', 1);"
             "INSERT INTO notes_fts (note_id, title, transcript, summary) VALUES"
             " ('older', 'weekly notes of an older version', '', '')");
    exec_sql(*db, "COMMIT");
  }
};

// The search answers exactly the rows, in exactly the order, that its statements of before
// answered, through the trigram index where a query has three characters in a row that are not
// wildcards and through the scan otherwise.
TEST_F(SearchAsBeforeTest, EveryQueryAnswersTheRowsOfBefore) {
  struct Case {
    std::string query;
    bool through_the_index;  // of the substring search, when it runs
  };
  for (const Case& c : std::vector<Case>{
           {"plan", true},          {"PLAN", true},       {"pl_n", false},          {"p%n", false},
           {"lann", true},          {"la", false},        {"l", false},             {"an_n", false},
           {"%", false},            {"_", false},         {"%%%", false},           {"100%", true},
           {"50_50", false},        {"0_5", false},       {"5050", true},           {"\u00e9", false},
           {"caf\u00e9", true},     {"CAF\u00c9", true},  {"Caf\u00c9", true},      {"\u00c4rg", true},
           {"\u00e4rg", true},      {"stra\u00dfe", true}, {"strasse", true},        {"\u65e5\u672c", false},
           {"\u65e5\u672c\u8a9e", true}, {"\u672c\u8a9e\u306e", true}, {"c\"uo", true}, {"q\"u", true},
           {"abcd", true},          {"ng se", true},      {"ixed ca", true},        {"ed%ase", true},
           {"nnu_l bud", true},     {"zzzz", true},       {"planetar", true},       {"eekl", true},
           {"budget", true},        {"weekly", true},     {"Budget planning", true}, {"session", true},
           {"  plan  ", true},      {"%pl", false},       {"annual%budget", true},  {"ANNUAL", true},
           {"older version", true}, {"lder versio", true},
       }) {
    EXPECT_EQ(br::trigram_match_expression(vorda::text::trim(c.query)).has_value(), c.through_the_index) << c.query;
    EXPECT_EQ(ids(c.query), ids_of_statements_before(*db, c.query)) << c.query;
  }
}

// Pinned flags other than 0 and 1, which no writer of ours stores but a file may hold, order
// the hits as the statement does: a larger number first, a negative one last. A flag that is
// no whole number leaves the order to the statement (the hits' rows, read as search rows,
// refuse such a flag: the queries below do not find that note).
TEST_F(SearchAsBeforeTest, PinnedFlagsOfAnyValueOrderAsBefore) {
  struct Case {
    const char* flags;
    std::vector<std::string> queries;
  };
  for (const Case& c : std::vector<Case>{
           {"UPDATE notes SET pinned = 2 WHERE id IN ('n004', 'n101')", {"weekly", "planning", "older version", "budget"}},
           {"UPDATE notes SET pinned = -1 WHERE id IN ('n000', 'n001')", {"weekly", "planning", "budget"}},
           {"UPDATE notes SET pinned = 'yes' WHERE id = 'n007'", {"weekly", "older version"}},
           {"UPDATE notes SET pinned = 1.5 WHERE id = 'n007'", {"weekly", "older version"}},
       }) {
    exec_sql(*db, c.flags);
    for (const std::string& q : c.queries) EXPECT_EQ(ids(q), ids_of_statements_before(*db, q)) << c.flags << ": " << q;
  }
}

// Hits at the top that show nothing (trashed notes, pinned or not) make way for the next ones,
// however many of them there are.
TEST_F(SearchAsBeforeTest, TrashedHitsAtTheTopMakeWayAsBefore) {
  for (const char* trashed : {"UPDATE notes SET trashed = 1 WHERE id < 'n040'", "UPDATE notes SET trashed = 1 WHERE id < 'n700'",
                              "UPDATE notes SET trashed = 1 WHERE id < 'n1099' AND id <> 'n1096'"}) {
    exec_sql(*db, trashed);
    for (const std::string q : {"weekly", "planning", "budget"}) EXPECT_EQ(ids(q), ids_of_statements_before(*db, q)) << trashed << ": " << q;
  }
}

// A file of an earlier version, without the trigram index, gets it at its open, written from
// every note; until then, and whenever a writer has dropped one of its triggers since, the
// scan answers (an index that may have missed a write is never asked).
TEST_F(NoteSearchTest, TheTrigramIndexIsWrittenAtOpenAndAskedOnlyWhileKept) {
  add_note(*db, {.id = "A", .title = "kept before"});
  exec_sql(*db,
           "DROP TRIGGER notes_trigram_insert; DROP TRIGGER notes_trigram_update; DROP TRIGGER notes_trigram_move;"
           "DROP TRIGGER notes_trigram_delete; DROP TABLE notes_trigram");
  add_note(*db, {.id = "B", .title = "written without it"});
  EXPECT_EQ(ids("ritten"), (std::vector<std::string>{"B"}));
  const auto path = db->path();
  db.reset();
  auto reopened = st::open_db(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  db = *reopened;
  ASSERT_TRUE(db->run([](st::Conn& c) -> vorda::Result<bool> { return st::note_trigrams_kept(c); }).value());
  auto candidates = [&](const std::string& match) {
    return db->run([&](st::Conn& c) -> vorda::Result<std::int64_t> {
      return c.query_int("SELECT count(*) FROM notes_trigram WHERE notes_trigram MATCH ?1", match);
    });
  };
  EXPECT_EQ(candidates(R"("rit" AND "ten")").value(), 1);
  EXPECT_EQ(candidates(R"("ept" AND "bef")").value(), 1);
  EXPECT_EQ(ids("ritten"), (std::vector<std::string>{"B"}));

  // Another writer drops a trigger and writes a title the index never sees.
  auto other = st::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  exec_sql(**other, "DROP TRIGGER notes_trigram_update; UPDATE notes SET title='renamed later' WHERE id='A'");
  EXPECT_EQ(ids("named lat"), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ids("ept bef"), (std::vector<std::string>{}));
}

// A hit's field that does not read counts as absent (a title that is not UTF-8 holds U+FFFD):
// the word search, the substring search and the list of a blank query all answer every hit.
TEST_F(NoteSearchTest, AnUnreadableFieldLeavesEveryHitThere) {
  add_note(*db, {.id = "A", .title = "budget"});
  add_note(*db, {.id = "B", .title = "budget review"});
  exec_sql(*db, "UPDATE notes SET duration_secs='long', pinned='yes' WHERE id='A';"
                "UPDATE notes SET title=CAST(x'627564676574ff' AS TEXT), summary=x'00' WHERE id='B'");
  for (const char* query : {"budget", "udge", " "}) {
    SCOPED_TRACE(query);
    auto r = br::fts_search_notes(*db, query);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> ids;
    for (const auto& h : *r) ids.push_back(h.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));
    for (const auto& h : *r) {
      if (h.id == "A") {
        EXPECT_EQ(h.duration_secs, 0);
        EXPECT_FALSE(h.pinned);
      }
      if (h.id == "B") {
        EXPECT_EQ(h.title, "budget\uFFFD");
      }
    }
  }
}

}  // namespace
