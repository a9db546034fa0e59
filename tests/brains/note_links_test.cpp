/*
 * Exercises the writing, listing, pruning, re-pointing and normalizing of links between notes
 * against a real SQLite store. The fixture opens a database and adds six notes before each of its
 * tests. Links then go in through upsert(), which applies the rules under test, or through
 * raw_link(), which inserts rows as they are and so can set up states those rules would fold or
 * refuse. Results are checked against the raw table, against the lists the library returns, or
 * both. The later tests add triggers that fail part-way, two competing processes, and values of
 * unexpected types.
 */
#include "brains/note_links.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "brains/notes_fixture.h"
#include "store/db.h"

namespace {

namespace br = vorda::brains;
namespace st = vorda::store;
using vorda::records::NoteLink;
using vorda::testing::add_note;
using vorda::testing::exec_sql;

// One row of note_links with all the columns the tests read. Since created_at is part of the
// equality, comparing whole rows also shows whether an operation kept a link's original time.
struct StoredLink {
  std::string src, dst, label;
  double strength;
  std::string created_at;
  bool operator==(const StoredLink&) const = default;
  // Expected lists must be written in this order, because table() sorts with it: source first,
  // then target, label, strength and time. For example, a->b 'related' comes before b->a 'blocks'.
  bool operator<(const StoredLink& o) const {
    return std::tie(src, dst, label, strength, created_at) < std::tie(o.src, o.dst, o.label, o.strength, o.created_at);
  }
};

// GoogleTest finds this operator when an assertion fails and prints the rows readably instead of
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const StoredLink& l) {
  return os << l.src << "->" << l.dst << " '" << l.label << "' " << l.strength << " " << l.created_at;
}

// Each test gets its own instance, with db opened anew in SetUp. The helpers report failures
// through GoogleTest, so a test body reads as a list of steps.
class NoteLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("links");
    ASSERT_TRUE(db);
    // Link ends must name notes that exist, so the tests draw on these six. An id left out here,
    // such as "nobody", serves as the missing note.
    for (const char* id : {"a", "b", "c", "d", "s", "x"}) add_note(*db, {.id = id});
  }
  // The whole table, sorted.
  std::vector<StoredLink> table() {
    auto r = db->run([&](st::Conn& c) -> vorda::Result<std::vector<StoredLink>> {
      return c.query_all("SELECT src_note, dst_note, label, strength, created_at FROM note_links", [](const st::Row& r) {
        return StoredLink{r.text(0), r.text(1), r.text(2), r.real(3), r.text(4)};
      });
    });
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a value. A failed read is recorded and an empty table is returned.
    EXPECT_TRUE(r.ok()) << r.error();
    auto rows = r.ok() ? *r : std::vector<StoredLink>{};
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Inserts straight into the table, with no clamping, id ordering or check that the notes exist.
  // The fixed default time keeps whole-row comparisons predictable.
  void raw_link(const std::string& src, const std::string& dst, const std::string& label, double strength,
                const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    auto r = db->run([&](st::Conn& c) -> vorda::Status {
      c.execute("INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                src, dst, label, strength, created_at);
      return {};
    });
    // A fatal failure here ends only this helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Requires success even for links that are not stored: refusing a self link or a trashed note is
  // an ok result, not an error.
  void upsert(const std::string& src, const std::string& dst, const std::string& label, double strength) {
    auto r = br::upsert_note_link(*db, src, dst, label, strength);
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // For rows written by upsert(), whose creation time the test does not choose and so cannot
  // compare.
  std::vector<std::tuple<std::string, std::string, std::string, double>> links_without_times() {
    std::vector<std::tuple<std::string, std::string, std::string, double>> out;
    for (const auto& l : table()) out.emplace_back(l.src, l.dst, l.label, l.strength);
    return out;
  }
  std::shared_ptr<st::Db> db;
};

// Only the outer whitespace is trimmed and the case ignored. Inner whitespace counts, so "same
// topic" matches while the same words two spaces apart do not.
TEST(LinkLabels, SymmetricLabelsAreTrimmedAndCaseFree) {
  struct Case {
    std::string label;
    bool symmetric;
  };
  for (const Case& c : std::vector<Case>{{"related", true},
                                         {" Related ", true},
                                         {"\tSIMILAR\n", true},
                                         {"overlaps", true},
                                         {"same topic", true},
                                         {"Overlaps With", true},
                                         {"same  topic", false},
                                         {"relates", false},
                                         {"", false},
                                         {"leads to", false}})
    EXPECT_EQ(br::is_symmetric_link_label(c.label), c.symmetric) << "'" << c.label << "'";
}

// The trashed note is tried as target and as source, with a symmetric and a directed label, and
// the missing one at both ends, so a check of one end alone would not pass.
TEST_F(NoteLinksTest, NothingIsWrittenForSelfTrashedOrMissingNotes) {
  add_note(*db, {.id = "gone", .trashed = 1});
  upsert("a", "a", "related", 0.5);
  upsert("a", "gone", "related", 0.5);
  upsert("gone", "a", "leads to", 0.5);
  upsert("a", "nobody", "related", 0.5);
  upsert("nobody", "a", "related", 0.5);
  EXPECT_TRUE(table().empty());
}

TEST_F(NoteLinksTest, SymmetricLabelsAreStoredSmallerIdFirstWithTheLabelAsGiven) {
  // Trimming and case folding decide only whether the ends are swapped. The row becomes a->b, but
  // its label keeps its spaces and capital.
  upsert("b", "a", " Related ", 0.5);
  upsert("d", "c", "leads to", 0.5);  // directed: kept as written
  EXPECT_EQ(links_without_times(), (std::vector<std::tuple<std::string, std::string, std::string, double>>{
                                       {"a", "b", " Related ", 0.5}, {"d", "c", "leads to", 0.5}}));
  // A longer id sharing a prefix is the greater one.
  add_note(*db, {.id = "ab"});
  upsert("ab", "a", "similar", 0.3);
  auto rows = table();
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [](const StoredLink& l) { return l.src == "a" && l.dst == "ab" && l.label == "similar"; }));
}

TEST_F(NoteLinksTest, StrengthIsClampedAndOnlyEverRaised) {
  struct Step {
    double write;
    double stored;
  };
  // The steps build on one another in a single row: 0.2 leaves 0.4 alone, 0.8 raises it, 7.0 is
  // clamped to 1.0, and 0.1 then changes nothing.
  for (const Step& s : std::vector<Step>{{0.4, 0.4}, {0.2, 0.4}, {0.8, 0.8}, {7.0, 1.0}, {0.1, 1.0}}) {
    upsert("a", "b", "related", s.write);
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(table()[0].strength, s.stored) << "after writing " << s.write;
  }
  upsert("c", "d", "related", -3.0);
  // back() is the c->d row, since it sorts after a->b. A negative strength is clamped to 0 and the
  // link is still stored.
  EXPECT_EQ(table().back().strength, 0.0);
}

TEST_F(NoteLinksTest, AnExistingLinkKeepsItsTime) {
  raw_link("a", "b", "related", 0.3, "2020-01-01T00:00:00+00:00");
  // The ends are given the other way round. "related" is symmetric, so they are swapped to a->b
  // and meet the existing row, whose strength rises from 0.3 to 0.6 while its 2020 time stays.
  upsert("b", "a", "related", 0.6);
  ASSERT_EQ(table().size(), 1u);
  EXPECT_EQ(table()[0], (StoredLink{"a", "b", "related", 0.6, "2020-01-01T00:00:00+00:00"}));
}

TEST_F(NoteLinksTest, ADirectedLinkAgainstAnExistingOppositeRaisesIt) {
  upsert("b", "a", "leads to", 0.3);
  upsert("a", "b", "leads to", 0.9);  // raises b->a
  upsert("a", "b", "leads to", 0.1);  // leaves it
  upsert("a", "b", "blocks", 0.2);    // another label: a link of its own
  EXPECT_EQ(links_without_times(), (std::vector<std::tuple<std::string, std::string, std::string, double>>{
                                       {"a", "b", "blocks", 0.2}, {"b", "a", "leads to", 0.9}}));
}

TEST_F(NoteLinksTest, TheListHoldsOnlyLinksBetweenLiveReadyNotes) {
  add_note(*db, {.id = "binned", .trashed = 1});
  add_note(*db, {.id = "pending", .status = "pending"});
  // Four rows, of which only this one qualifies: the others have a trashed target, a source that
  // is not ready, and a target that does not exist.
  raw_link("a", "b", "related", 0.5);
  raw_link("a", "binned", "related", 0.5);
  raw_link("pending", "a", "leads to", 0.5);
  raw_link("a", "nobody", "related", 0.5);
  auto r = br::get_note_links(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<NoteLink>{{"a", "b", "related", 0.5}}));
  EXPECT_EQ(table().size(), 4u);  // the others stay in the table
}

// The cut lies between the two 'related' strengths: 0.95 goes and 0.905 stays. Here the label must
// match exactly, so "Related" stays at 0.95, although it counts as the same symmetric label
// elsewhere.
TEST_F(NoteLinksTest, PruningTakesOnlyExactRelatedAboveTheThreshold) {
  raw_link("a", "b", "related", 0.95);
  raw_link("a", "c", "related", 0.905);
  raw_link("a", "d", "similar", 0.99);
  raw_link("b", "c", "Related", 0.95);
  auto r = br::prune_strong_related_links(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 1);
  EXPECT_EQ(links_without_times(), (std::vector<std::tuple<std::string, std::string, std::string, double>>{
                                       {"a", "c", "related", 0.905},
                                       {"a", "d", "similar", 0.99},
                                       {"b", "c", "Related", 0.95}}));
}

TEST_F(NoteLinksTest, RepointingMovesLinksDropsRepeatsAndTheLinkBetweenTheTwo) {
  // The result stays x->s even though the label is symmetric and "s" sorts before "x": re-pointing
  // replaces the id and does not reorder the ends.
  raw_link("x", "d", "related", 0.4, "2021-01-01T00:00:00+00:00");   // becomes x->s
  // The surviving c->s row keeps its own 0.2 and its own time. The 0.6 of the dropped row is not
  // carried over, unlike an upsert, which would raise the strength.
  raw_link("c", "d", "leads to", 0.6, "2021-01-02T00:00:00+00:00");  // dropped: c->s exists
  raw_link("c", "s", "leads to", 0.2, "2021-01-03T00:00:00+00:00");
  raw_link("d", "a", "blocks", 0.7, "2021-01-04T00:00:00+00:00");    // becomes s->a
  raw_link("d", "s", "related", 0.9, "2021-01-05T00:00:00+00:00");   // gone
  ASSERT_TRUE(br::repoint_note_links(*db, "d", "s").ok());
  EXPECT_EQ(table(), (std::vector<StoredLink>{{"c", "s", "leads to", 0.2, "2021-01-03T00:00:00+00:00"},
                                              {"s", "a", "blocks", 0.7, "2021-01-04T00:00:00+00:00"},
                                              {"x", "s", "related", 0.4, "2021-01-01T00:00:00+00:00"}}));
}

TEST_F(NoteLinksTest, NormalizingKeepsTheStrongestRowOfEachPairAndLabel) {
  raw_link("b", "a", "related", 0.4, "2021-01-01T00:00:00+00:00");
  raw_link("a", "b", "related", 0.7, "2021-01-02T00:00:00+00:00");
  raw_link("c", "d", "leads to", 0.3, "2021-01-03T00:00:00+00:00");
  // For a directed label the two directions compete as one pair, so 0.8 beats 0.3 and the
  // direction of the stronger row is the one kept.
  raw_link("d", "c", "leads to", 0.8, "2021-01-04T00:00:00+00:00");  // the directed winner keeps d->c
  raw_link("d", "c", "similar", 0.5, "2021-01-05T00:00:00+00:00");   // put in canonical order
  raw_link("a", "a", "related", 0.5);                         // self link
  add_note(*db, {.id = "binned", .trashed = 1});
  raw_link("a", "binned", "related", 0.5);
  raw_link("a", "nobody", "related", 0.5);

  auto r = br::normalize_note_links(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  // Eight rows were inserted above and three remain: one of the two a/b rows, one of the two
  // "leads to" rows, and "similar". The self link and the links to the trashed and missing notes
  // are gone.
  EXPECT_EQ(*r, (br::LinkRewrite{8, 3}));
  EXPECT_EQ(table(), (std::vector<StoredLink>{{"a", "b", "related", 0.7, "2021-01-02T00:00:00+00:00"},
                                              {"c", "d", "similar", 0.5, "2021-01-05T00:00:00+00:00"},
                                              {"d", "c", "leads to", 0.8, "2021-01-04T00:00:00+00:00"}}));

  exec_sql(*db, "DELETE FROM note_links");
  // An empty table is a success with zero counts, not an error.
  r = br::normalize_note_links(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (br::LinkRewrite{0, 0}));
}

// A write that fails part-way leaves the table exactly as it was.
TEST_F(NoteLinksTest, AFailurePartWayLeavesTheTableWhole) {
  // Each operation has real work to lose: this row would be turned round by normalizing, and "d"
  // stands as a target in two rows and as a source in one, so re-pointing has to change both
  // columns.
  raw_link("b", "a", "related", 0.4);
  raw_link("c", "d", "leads to", 0.5);
  raw_link("x", "d", "related", 0.6);
  raw_link("d", "a", "blocks", 0.6);
  const auto before = table();

  // The rewrite fails on its second insert, after the delete and one insert.
  exec_sql(*db,
           "CREATE TEMP TABLE seen(n INTEGER); "
           "CREATE TEMP TRIGGER second_insert_fails BEFORE INSERT ON main.note_links "
           "BEGIN INSERT INTO seen VALUES (1); "
           "SELECT RAISE(ABORT, 'disk says no') WHERE (SELECT COUNT(*) FROM seen) >= 2; END;");
  // The trigger logs each insert in seen before counting: the first insert sees 1 and passes, the
  // second sees 2 and aborts. By then the old rows are deleted, so the table can match its earlier
  // state only if the whole rewrite is rolled back.
  auto n = br::normalize_note_links(*db);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "disk says no");
  EXPECT_EQ(table(), before);
  // Removed so that the failure checked next can come only from the second trigger.
  exec_sql(*db, "DROP TRIGGER second_insert_fails");

  // The re-pointing fails at its target-side move, after the source side moved.
  exec_sql(*db,
           "CREATE TEMP TRIGGER dst_move_fails BEFORE UPDATE OF dst_note ON main.note_links "
           "BEGIN SELECT RAISE(ABORT, 'disk says no again'); END;");
  // The d->a row has already become s->a when the target update aborts, so equality with the
  // earlier table shows that the first step was undone too.
  auto p = br::repoint_note_links(*db, "d", "s");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "disk says no again");
  EXPECT_EQ(table(), before);
}

// Two processes writing the two directions of the same directed pairs at once leave one
// link per pair.
TEST_F(NoteLinksTest, TwoProcessesWritingOppositeDirectionsLeaveOneLinkPerPair) {
  constexpr int kPairs = 200;
  exec_sql(*db, "BEGIN");
  for (int i = 0; i < kPairs; ++i) {
    exec_sql(*db, fmt::format("INSERT INTO notes (id, created_at, status) VALUES ('p{0}a', 'x', 'ready'), "
                              "('p{0}b', 'x', 'ready')",
                              i));
  }
  // The notes must be committed before the children start, because they open connections of their
  // own and would not see uncommitted rows. One transaction also spares a commit for each of the
  // 200 statements.
  exec_sql(*db, "COMMIT");
  const auto path = db->path();
  // The two writers meet before every pair, so both write it at the same moment.
  int to_forward[2], to_backward[2];
  // One pipe per direction, named after the writer that reads from it.
  ASSERT_EQ(pipe(to_forward), 0);
  ASSERT_EQ(pipe(to_backward), 0);
  // Starts one child and returns its pid to the parent. The child never leaves the lambda: each of
  // its paths ends in _exit, so it cannot go on to run the rest of the test.
  auto writer = [&](bool forward) -> pid_t {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // A SQLite connection must not be used across a fork, so the child opens its own from the
    // path.
    auto child = st::open_db(path);
    // _exit skips the exit handlers and stdio buffers copied from the parent. The codes tell the
    // failures apart: 2 for opening, 3 for a link write, 4 for a pipe.
    if (!child.ok()) _exit(2);
    const int tell = forward ? to_backward[1] : to_forward[1];
    const int hear = forward ? to_forward[0] : to_backward[0];
    for (int i = 0; i < kPairs; ++i) {
      char byte = 'x';
      // Both sides write before they read, so neither waits for a byte the other has not yet sent.
      // Each read takes the byte for this round, which keeps the writers on the same pair.
      if (write(tell, &byte, 1) != 1 || read(hear, &byte, 1) != 1) _exit(4);
      std::string a = fmt::format("p{}a", i), b = fmt::format("p{}b", i);
      auto r = forward ? br::upsert_note_link(**child, a, b, "leads to", 0.5)
                       : br::upsert_note_link(**child, b, a, "leads to", 0.6);
      if (!r.ok()) _exit(3);
    }
    _exit(0);
  };
  pid_t one = writer(true), two = writer(false);
  // The children hold their own copies of these descriptors, and the parent neither reads nor
  // writes, so it can drop all four.
  for (int fd : {to_forward[0], to_forward[1], to_backward[0], to_backward[1]}) close(fd);
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  for (pid_t pid : {one, two}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if the child was killed by a signal, in which case there is no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto r = db->run([&](st::Conn& c) -> vorda::Result<std::int64_t> {
    // With two arguments, min() is SQLite's per-row function, so p7a->p7b and p7b->p7a both fall
    // in group p7a. This counts the pairs that have a link; the row count below then rules out a
    // second one. Both directions stored throughout would give 200 groups but 400 rows.
    return c.query_int("SELECT COUNT(*) FROM (SELECT 1 FROM note_links GROUP BY min(src_note, dst_note))");
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, kPairs);
  EXPECT_EQ(table().size(), static_cast<std::size_t>(kPairs));
}

// A link names its notes by the exact text of their ids: another case, a blob of the same
// bytes or a trashed note leaves it out, a number stored in the text column is its digits;
// the links come in the table's order (the rowid), and the notes they join in byte order.
TEST_F(NoteLinksTest, LinksJoinTheNotesWhoseIdsAreTheirTextExactly) {
  add_note(*db, {.id = "7", .title = "Seven"});
  raw_link("b", "a", "follows", 0.3);
  raw_link("A", "b", "related", 0.5);
  raw_link("c", "d", "related", 0.2);
  exec_sql(*db,
           "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES (X'61', 'b', 'related', 0.5, 't');\n"
           "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES (7, 'a', 'leads to', 0.4, 't');\n"
           "INSERT INTO note_links (rowid, src_note, dst_note, label, strength, created_at) VALUES (-5, 'x', 's', 'related', 1, 't');\n"
           "UPDATE notes SET trashed=1 WHERE id='c'");
  // The explicit rowid -5 puts x->s first, although it was inserted last. Left out are "A"->b for
  // its case, c->d because c is trashed, and the blob source.
  const std::vector<NoteLink> expected = {{"x", "s", "related", 1.0}, {"b", "a", "follows", 0.3}, {"7", "a", "leads to", 0.4}};
  auto r = br::get_note_links(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, expected);

  auto linked = br::get_linked_notes(*db);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->labels, (std::vector<std::string>{"related", "follows", "leads to"}));
  EXPECT_EQ(linked->strengths, (std::vector<double>{1.0, 0.3, 0.4}));
  // The list holds the live notes, not just the linked ones: "d" is here although its only link is
  // left out, and the trashed "c" is missing.
  EXPECT_EQ(linked->ids, (std::vector<std::string>{"7", "a", "b", "d", "s", "x"}));
  EXPECT_EQ(linked->titles,
            (std::vector<std::string>{"Seven", "Untitled note", "Untitled note", "Untitled note", "Untitled note", "Untitled note"}));
  // Each entry is a pair of positions in ids, source first, parallel to labels and strengths. With
  // 7, a, b, d, s, x at 0 to 5, x->s is {5, 4} and 7->a is {0, 1}.
  EXPECT_EQ(linked->ends, (std::vector<std::array<std::uint32_t, 2>>{{5, 4}, {2, 1}, {0, 1}}));

  // One note's links are those of the whole list that start or end at it, in the same order.
  exec_sql(*db, "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES ('a', 'a', 'self', 0.1, 't')");
  auto all = br::get_note_links(*db);
  ASSERT_TRUE(all.ok()) << all.error();
  // The ids without a listed link must give an empty list and still succeed, including "A" and
  // "c", which do occur in table rows.
  for (const char* id : {"a", "b", "x", "s", "7", "A", "c", "d", "missing", ""}) {
    std::vector<NoteLink> want;
    // One test on both ends takes a link from a note to itself once, so the per-note read must not
    // return it twice.
    for (const auto& l : *all)
      if (l.src == id || l.dst == id) want.push_back(l);
    auto own = br::get_note_links_of(*db, id);
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(*own, want) << id;
  }
}

// A link between listed notes whose label or strength does not read is listed with what reads:
// a label that is not text is empty, one that is not UTF-8 holds U+FFFD, a strength that is not
// a number is 0. Every other link is there as stored, in every read of the links.
TEST_F(NoteLinksTest, AnUnreadableLinkFieldCountsAsAbsent) {
  exec_sql(*db,
           "UPDATE notes SET trashed=1 WHERE id='c';\n"
           "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES ('a', 'b', 'related', 0.5, 't');\n"
           "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES ('c', 'a', X'6869', 'much', 't');\n"
           "INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES ('a', 'zz', X'6869', 0.5, 't');");
  auto fine = br::get_note_links(*db);
  ASSERT_TRUE(fine.ok()) << fine.error();
  // The odd values in the other two rows do no harm, because one link has a trashed end and the
  // other a missing one.
  EXPECT_EQ(*fine, (std::vector<NoteLink>{{"a", "b", "related", 0.5}}));

  // The values are kept as SQL text because raw_link() takes a string and a double and so cannot
  // express a blob label or a textual strength.
  struct Case {
    const char* values;
    NoteLink read_as;
  };
  // The first two cases differ in storage type. The plain blob is not text, so its label is empty
  // even though its bytes would spell "hi". The cast one is text, so "hi" survives and only the
  // byte FF, which is never valid in UTF-8, is replaced.
  for (const Case& k : {Case{"('d', 'a', X'6869', 0.5, 't')", {"d", "a", "", 0.5}},
                        Case{"('d', 'a', CAST(X'6869ff' AS TEXT), 0.5, 't')", {"d", "a", "hi\uFFFD", 0.5}},
                        Case{"('d', 's', 'related', 'much', 't')", {"d", "s", "related", 0.0}}}) {
    SCOPED_TRACE(k.values);
    exec_sql(*db, std::string("INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES ") + k.values);
    const std::vector<NoteLink> both = {{"a", "b", "related", 0.5}, k.read_as};
    auto links = br::get_note_links(*db);
    ASSERT_TRUE(links.ok()) << links.error();
    EXPECT_EQ(*links, both);
    auto linked = br::get_linked_notes(*db);
    ASSERT_TRUE(linked.ok()) << linked.error();
    ASSERT_EQ(linked->labels.size(), 2u);
    EXPECT_EQ(linked->labels[1], k.read_as.label);
    EXPECT_EQ(linked->strengths[1], k.read_as.strength);
    auto own = br::get_note_links_of(*db, "d");
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(*own, (std::vector<NoteLink>{k.read_as}));
    // Reading from the side of "b" shows that the odd row does not disturb links that do not touch
    // it.
    auto other = br::get_note_links_of(*db, "b");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_EQ(*other, (std::vector<NoteLink>{{"a", "b", "related", 0.5}}));
    // Each case starts again from the single good link; a leftover row would make the two-row
    // comparisons fail.
    exec_sql(*db, "DELETE FROM note_links WHERE src_note='d'");
  }
}

// A title that does not read as text names its note as an empty title does ("Untitled note"),
// one that is not UTF-8 holds U+FFFD; the other notes keep theirs.
TEST_F(NoteLinksTest, AnUnreadableTitleNamesOnlyItsOwnNoteAnew) {
  add_note(*db, {.id = "7", .title = "Seven"});
  raw_link("a", "7", "related", 0.5);
  raw_link("b", "7", "related", 0.5);
  // The same contrast for titles: a's becomes a blob and is treated as having no title, while b's
  // is text with one bad byte and keeps its readable part.
  exec_sql(*db, "UPDATE notes SET title=X'ff' WHERE id='a'; UPDATE notes SET title=CAST(X'6869ff' AS TEXT) WHERE id='b'");
  auto linked = br::get_linked_notes(*db);
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(linked->ids, (std::vector<std::string>{"7", "a", "b", "c", "d", "s", "x"}));
  // Titles follow the order of ids, so the second and third entries belong to a and b. The
  // remaining notes were added without a title.
  EXPECT_EQ(linked->titles, (std::vector<std::string>{"Seven", "Untitled note", "hi\uFFFD", "Untitled note",
                                                      "Untitled note", "Untitled note", "Untitled note"}));
}

}  // namespace
