/*
 * Checks the read-only queries that pick notes for organizing: the least sure notes, candidates
 * for linking, notes due for another mind map pass, a lookup by title and some short lists. Each
 * test adds notes whose age, confidence and text sit on either side of one rule, then compares the
 * ids that come back, mostly in order. Trashed notes and live digests are dated or scored to come
 * out ahead, so a missing filter shows up as a wrong first entry. Board notes count in some
 * queries and not in others.
 */
#include "store/organizer_queries.h"

#include "store/note_embeddings.h"
#include "store_fixture.h"

namespace {

using vorda::store::NoteBrief;
using vorda::testing::StoreTest;
namespace st = vorda::store;

// Vectors on the same axis have similarity 1 and on different axes 0, which makes rankings easy to
// work out. The axis must be below 768, as it is not checked.
std::vector<float> unit(std::size_t axis) {
  std::vector<float> v(768, 0.0f);
  v[axis] = 1.0f;
  return v;
}

// Tests fill this with designated initializers, which must follow the order of the fields, so
// moving a field breaks the calls below.
struct N {
  std::string id;
  int minute = 0;  // created_at minute: larger is newer
  std::int64_t confidence = 50;
  std::string title = "";
  std::string status = "ready";
  int trashed = 0;
  std::string summary = "";
  std::string transcript = "";
  int attempts = 0;
  std::string project = "";
};

class OrganizerQueriesTest : public StoreTest {
 protected:
  // The minute must stay within 0 to 59 so that the text of created_at sorts by time. An empty
  // title is replaced by "Title " and the id, so a test that wants a blank title has to pass a
  // space.
  void add(const N& n) {
    sql("INSERT INTO notes (id, created_at, mind_map_confidence, title, status, trashed, summary, transcript,\n"
        "mindmap_refine_attempts, project_id, category) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'cat')",
        n.id, fmt::format("2026-01-01T10:{:02}:00+00:00", n.minute), n.confidence,
        n.title.empty() ? "Title " + n.id : n.title, n.status, n.trashed, n.summary, n.transcript, n.attempts,
        n.project);
  }
  std::vector<std::string> ids(const std::vector<NoteBrief>& briefs) {
    std::vector<std::string> out;
    for (const auto& b : briefs) out.push_back(b.id);
    return out;
  }
  // A failed query is recorded and returned as "<error>", which matches no expected list; the two
  // helpers below do the same.
  std::vector<std::string> low(std::int64_t limit) {
    auto r = st::list_low_confidence_notes(*db, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? ids(*r) : std::vector<std::string>{"<error>"};
  }
  std::vector<std::string> candidates(const std::vector<float>& q, std::int64_t nearest, std::int64_t extra) {
    auto r = st::mind_map_link_candidates(*db, q, nearest, extra);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? ids(*r) : std::vector<std::string>{"<error>"};
  }
  // No match is a valid answer here, so a failure needs a value of its own.
  std::optional<std::string> by_title(const std::string& t) {
    auto r = st::find_note_id_by_title(*db, t);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::optional<std::string>{"<error>"};
  }
};

TEST_F(OrganizerQueriesTest, LowConfidenceListFiltersAndOrders) {
  // Lowest confidence comes first and equal ones go newest first, so b (minute 2) precedes a
  // (minute 1), both at 30.
  add({.id = "a", .minute = 1, .confidence = 30});
  add({.id = "b", .minute = 2, .confidence = 30});
  add({.id = "c", .minute = 3, .confidence = 10});
  add({.id = "d", .minute = 4, .confidence = 90});
  // This note and the next three have confidence 0 and would lead the list if they were let in.
  add({.id = "trash", .minute = 5, .confidence = 0, .trashed = 1});
  add({.id = "err", .minute = 5, .confidence = 0, .status = "error"});
  add({.id = "board::b", .minute = 5, .confidence = 0});
  add({.id = "s::live-digest", .minute = 5, .confidence = 0});
  EXPECT_EQ(low(10), (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_EQ(low(2), (std::vector<std::string>{"c", "b"}));
  auto full = st::list_low_confidence_notes(*db, 1);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->at(0), (NoteBrief{"c", "Title c", "cat", "", 10}));

  // A confidence stored as text fails the read with the column-type error.
  sql("UPDATE notes SET mind_map_confidence='high' WHERE id='a'");
  // One bad row fails the whole list. SQLite sorts text after numbers, so a limit of 10 is needed
  // to reach it.
  auto bad = st::list_low_confidence_notes(*db, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Invalid column type", 0), 0u) << bad.error();
}

TEST_F(OrganizerQueriesTest, LinkCandidatesAreNearestThenLeastSure) {
  // Least-sure order: l0 l1 l2 l3 n2 n1 n0 (confidence rising).
  for (int i = 0; i < 4; ++i) add({.id = "l" + std::to_string(i), .minute = i, .confidence = 10 + i});
  // The surest notes, so they come last by confidence and can reach the front only through their
  // embeddings.
  add({.id = "n0", .minute = 10, .confidence = 80});
  add({.id = "n1", .minute = 11, .confidence = 70});
  add({.id = "n2", .minute = 12, .confidence = 60});
  // Gets the same vector as the query and the lowest confidence, yet must not appear as a
  // candidate.
  add({.id = "board::near", .minute = 13, .confidence = 0});
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "n0", unit(0)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "n1", unit(1)).ok());
  // Points halfway between axes 0 and 1 with length 1.414. Its similarity to unit(0) is 1 / 1.414
  // = 0.707 only because length is divided out; a bare dot product would be 1 and tie with n0.
  auto half = unit(0);
  half[1] = 1.0f;
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "n2", half).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "l0", unit(2)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "board::near", unit(0)).ok());

  // Ranking against unit(0): n0 (1), n2 (0.707), n1 and l0 (0).
  EXPECT_EQ(candidates(unit(0), 2, 3), (std::vector<std::string>{"n0", "n2", "l0", "l1", "l2"}));
  // No nearest: the first least-sure notes.
  EXPECT_EQ(candidates(unit(0), 0, 3), (std::vector<std::string>{"l0", "l1", "l2"}));
  // A nearest note that is also among the least sure is listed once, at its nearest place.
  EXPECT_EQ(candidates(unit(2), 1, 2), (std::vector<std::string>{"l0", "l1", "l2"}));
  // Asking for more than there is gives every qualifying note once; n1 and l0 tie at 0 and
  // keep the order in which they were loaded.
  EXPECT_EQ(candidates(unit(0), 4, 10), (std::vector<std::string>{"n0", "n2", "l0", "n1", "l1", "l2", "l3"}));
}

TEST_F(OrganizerQueriesTest, LinkCandidatesWithoutEmbeddingsOrWithFailures) {
  for (int i = 0; i < 5; ++i) add({.id = "l" + std::to_string(i), .minute = i, .confidence = 10 + i});
  // With no vectors to rank, the two nearest places go to the least sure notes, so the result
  // still has 2 + 1 = 3 entries.
  EXPECT_EQ(candidates(unit(0), 2, 1), (std::vector<std::string>{"l0", "l1", "l2"}));
  // A stored embedding that is not a BLOB is no vector: the others still rank, and the catalog
  // is what it would be without it.
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "l4", unit(0)).ok());
  // l4 is the surest note and gets in by its vector alone. It fills one of the two nearest places,
  // and the least sure notes fill the rest up to three.
  EXPECT_EQ(candidates(unit(0), 2, 1), (std::vector<std::string>{"l4", "l0", "l1"}));
  sql("UPDATE notes SET embedding='text' WHERE id='l3'");
  EXPECT_EQ(candidates(unit(0), 2, 1), (std::vector<std::string>{"l4", "l0", "l1"}));
  // A failing read of the notes still fails it.
  sql("UPDATE notes SET id=x'ff' WHERE id='l1'");
  auto r = st::mind_map_link_candidates(*db, unit(0), 2, 1);
  ASSERT_FALSE(r.ok());
}

TEST_F(OrganizerQueriesTest, NotesDueForRefinement) {
  // Texts exactly at the limits. A note is due when its summary is over 20 characters or its
  // transcript over 40, so one more character in either is enough.
  const std::string s20(20, 's'), t40(40, 't');
  add({.id = "both-short", .minute = 1, .confidence = 10, .summary = s20, .transcript = t40});
  add({.id = "long-summary", .minute = 2, .confidence = 20, .summary = s20 + "s", .transcript = t40});
  add({.id = "long-transcript", .minute = 3, .confidence = 20, .summary = s20, .transcript = t40 + "t"});
  // Characters, not bytes: 20 two-byte characters count as 20.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "\u00e9";
  add({.id = "wide", .minute = 4, .confidence = 5, .summary = wide});
  // Both bounds shut out equality: 85 is not below 85, and 3 attempts are not below 3.
  add({.id = "sure", .minute = 5, .confidence = 85, .summary = s20 + "s"});
  add({.id = "tried", .minute = 6, .confidence = 10, .summary = s20 + "s", .attempts = 3});
  add({.id = "board::x", .minute = 7, .confidence = 0, .summary = s20 + "s"});
  add({.id = "trashed", .minute = 8, .confidence = 0, .trashed = 1, .summary = s20 + "s"});
  auto r = st::notes_due_for_mind_map_refine(*db, 85, 10, 3);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{"long-transcript", "long-summary"}));
  auto two = st::notes_due_for_mind_map_refine(*db, 85, 2, 3);
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->size(), 2u);
  // Raising the attempts bound to 4 lets in the note tried 3 times, while a confidence bound of 15
  // shuts out the two at 20.
  auto more_attempts = st::notes_due_for_mind_map_refine(*db, 15, 10, 4);
  ASSERT_TRUE(more_attempts.ok()) << more_attempts.error();
  EXPECT_EQ(*more_attempts, (std::vector<std::string>{"tried"}));
}

TEST_F(OrganizerQueriesTest, FindByTitle) {
  add({.id = "old-exact", .minute = 1, .title = "Budget Review"});
  // Newer than the exact match, and it wins: age decides between matches, not how close they are.
  add({.id = "contains", .minute = 5, .title = "Q3 BUDGET REVIEW notes"});
  // Once trimmed this title is empty, and an empty text is contained in every query, so it has to
  // be ruled out.
  add({.id = "empty", .minute = 9, .title = " "});
  add({.id = "two", .minute = 9, .title = "Qa"});
  add({.id = "trashed", .minute = 9, .title = "Budget Review", .trashed = 1});
  add({.id = "s::live-digest", .minute = 9, .title = "Budget Review"});
  add({.id = "board::plan", .minute = 2, .title = "Launch plan"});
  struct Case {
    std::string query;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"  budget review ", "contains"},       // newest of two matches
      {"Review", "contains"},                 // the title contains the query
      {"the Launch Plan for May", "board::plan"},  // the query contains the title; board notes count
      {" qa ", std::nullopt},                 // shorter than 3 bytes: no match at all
      {"xyz", std::nullopt},                  // neither the empty title nor "qa" matches everything
      {"Qab", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(by_title(k.query), k.want) << "'" << k.query << "'";
}

TEST_F(OrganizerQueriesTest, FindByTitleLooksOnlyAtTheEightyNewest) {
  add({.id = "oldest", .minute = 0, .title = "Unique Heading"});
  // With 80 newer notes the wanted one is the 81st; deleting a filler below makes it the 80th,
  // just inside the window.
  for (int i = 1; i <= 80; ++i) add({.id = "n" + std::to_string(i), .minute = 0, .title = "Filler " + std::to_string(i)});
  sql("UPDATE notes SET created_at='2026-01-01T09:00:00+00:00' WHERE id='oldest'");
  EXPECT_EQ(by_title("Unique Heading"), std::nullopt);
  sql("DELETE FROM notes WHERE id='n80'");
  EXPECT_EQ(by_title("Unique Heading"), std::optional<std::string>("oldest"));
}

TEST_F(OrganizerQueriesTest, TitleAndProjectLists) {
  add({.id = "a", .minute = 1, .project = "p1"});
  add({.id = "board::b", .minute = 2});
  add({.id = "c", .minute = 3, .summary = "sum"});
  add({.id = "t", .minute = 4, .trashed = 1});
  add({.id = "s::live-digest", .minute = 5});
  add({.id = "e", .minute = 6, .status = "error"});
  // The three newest notes are in error, a live digest or trashed, so the two places go to c and
  // the board note.
  auto titles = st::list_recent_note_titles(*db, 2);
  ASSERT_TRUE(titles.ok()) << titles.error();
  EXPECT_EQ(*titles, (std::vector<std::pair<std::string, std::string>>{{"c", "Title c"}, {"board::b", "Title board::b"}}));
  auto projects = st::list_ready_note_projects(*db);
  ASSERT_TRUE(projects.ok()) << projects.error();
  std::vector<st::NoteProjectRow> got = *projects;
  // Sorted here because this test does not fix the order of the result.
  std::sort(got.begin(), got.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  EXPECT_EQ(got, (std::vector<st::NoteProjectRow>{
                     {"a", "Title a", "", "p1"}, {"board::b", "Title board::b", "", ""}, {"c", "Title c", "sum", ""}}));

  auto none = st::get_note_titles(*db, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Trashed and failed notes are included and the order asked for is kept. An unknown id leaves no
  // gap, so the titles cannot be matched to the ids by position.
  auto some = st::get_note_titles(*db, {"t", "gone", "e", "a"});
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(*some, (std::vector<std::string>{"Title t", "Title e", "Title a"}));
}

}  // namespace
