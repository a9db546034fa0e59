// What the duplicate grouping keeps in the store: the log of notes whose id, title or vector
// changed (from any connection), the notes as it reads them, and the kept pairs written as a
// change of what is stored, in place of all of it, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rules/embedding_blob.h"
#include "store/duplicate_pairs.h"
#include "store/store_fixture.h"

namespace {

using namespace vorda;
using store::DuplicatePairRow;
using store::DuplicatePairState;
using vorda::testing::StoreTest;

class DuplicateTracking : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    sql("INSERT INTO notes (id, title, created_at, status) VALUES ('a', 'Roof', '2026-01-01T00:00:00+00:00', 'ready')");
    sql("INSERT INTO notes (id, title, created_at, status) VALUES ('b', 'Budget', '2026-01-01T00:00:00+00:00', 'ready')");
    from = last();
  }
  store::DuplicateSnapshot snapshot(std::vector<store::DuplicateSource>* sources = nullptr) {
    std::vector<DuplicatePairState> states;
    auto r = store::read_duplicate_snapshot(*db, "rules", [&](const DuplicatePairState& state, store::DuplicateSource& s) {
      states.push_back(state);
      if (sources) sources->push_back(s);
    });
    EXPECT_TRUE(r.ok()) << r.error();
    // Each note comes with the state the snapshot answers.
    for (const auto& state : states) EXPECT_EQ(state, r.value_or(store::DuplicateSnapshot{}).state);
    return r.value_or(store::DuplicateSnapshot{});
  }
  std::int64_t last() { return snapshot().last_change; }
  std::vector<std::string> changed_since(std::int64_t after) {
    auto r = store::read_note_changes(*db, after);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value_or(store::NoteChanges{}).ids;
  }
  DuplicatePairState state() {
    auto r = store::read_duplicate_pair_state(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value_or(DuplicatePairState{}), snapshot().state);
    return r.value_or(DuplicatePairState{});
  }
  std::vector<DuplicatePairRow> pairs() { return snapshot().pairs; }
  bool write(const DuplicatePairState& base, std::int64_t through, std::vector<std::string> changed,
             std::vector<DuplicatePairRow> changed_pairs, std::vector<DuplicatePairRow> all) {
    store::DuplicatePairWrite w{base, "rules", through, std::move(changed), std::move(changed_pairs)};
    auto r = store::write_duplicate_pairs(*db, w, [&] { return all; });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value_or(false);
  }
  std::int64_t from = 0;
};

TEST_F(DuplicateTracking, TheLogNamesTheNotesWhoseIdTitleOrVectorChanged) {
  struct Case {
    const char* change;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"UPDATE notes SET title='Roof quote' WHERE id='a'", {"a"}},
      {"UPDATE notes SET title='Roof quote' WHERE id='a'", {}},  // the same title again
      {"UPDATE notes SET summary='x', pinned=1, trashed=1, status='error', created_at='2027' WHERE id='a'", {}},
      {"UPDATE notes SET embedding=x'00' WHERE id='b'", {"b"}},
      {"UPDATE notes SET embedding=x'00' WHERE id='b'", {}},
      {"UPDATE notes SET embedding=NULL WHERE id='b'", {"b"}},
      {"UPDATE notes SET id='c' WHERE id='b'", {"c", "b"}},
      {"DELETE FROM notes WHERE id='c'", {"c"}},
      {"INSERT OR REPLACE INTO notes (id, title, created_at, status) VALUES ('a', 'Roof', '2026', 'ready')", {"a"}},
  };
  for (const Case& c : cases) {
    const std::int64_t before = last();
    sql(c.change);
    EXPECT_EQ(changed_since(before), c.logged) << c.change;
  }
  // Another connection's changes show as well; a note of NULL id is still written.
  auto other = store::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  const std::int64_t before = last();
  auto r = (*other)->run([](store::Conn& c) -> Status {
    c.execute("UPDATE notes SET title='Roof plan' WHERE id='a'");
    c.execute("INSERT INTO notes (id, title, created_at, status) VALUES (NULL, 'x', '2026', 'ready')");
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(changed_since(before), std::vector<std::string>{"a"});
}

// A log no signals list read for long: an open keeps each note's last change, and every reader
// after some change still learns of the same notes.
TEST_F(DuplicateTracking, AnOpenKeepsEachNotesLastChangeOfALongLog) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000)\n"
      "INSERT INTO note_duplicate_changes (note_id) SELECT CASE i % 3 WHEN 0 THEN 'a' WHEN 1 THEN 'b' END FROM n");
  const std::int64_t end = last();
  auto sorted_since = [&](std::int64_t after) {
    auto ids = changed_since(after);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  std::vector<std::vector<std::string>> before;
  for (const std::int64_t after : {std::int64_t{0}, end - 3, end - 2, end - 1, end}) before.push_back(sorted_since(after));
  auto reopened = store::open_db(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(int_of("SELECT count(*) FROM note_duplicate_changes"), 3);
  EXPECT_EQ(last(), end);
  std::size_t k = 0;
  for (const std::int64_t after : {std::int64_t{0}, end - 3, end - 2, end - 1, end})
    EXPECT_EQ(sorted_since(after), before[k++]) << "after " << after;
}

TEST_F(DuplicateTracking, NotesAreReadAsTheNoteListShowsThemWithTheirVectors) {
  std::vector<float> v(rules::kEmbeddingDims);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) / 7.0f;
  sql("UPDATE notes SET embedding=?1, trashed=1, status='error' WHERE id='a'", rules::embedding_to_blob(v));
  sql("UPDATE notes SET title='', embedding=x'0000' WHERE id='b'");
  sql("INSERT INTO notes (id, title, created_at, status, embedding) VALUES ('t', 'Text', '2026', 'ready', 'abc')");
  sql("INSERT INTO notes (id, title, created_at, status, embedding) VALUES ('u', CAST(x'52ff' AS TEXT), '2026', "
      "'ready', 0.5)");
  sql("INSERT INTO notes (id, title, created_at, status) VALUES ('s1::live-digest', 'Digest', '2026', 'ready')");
  sql("INSERT INTO notes (id, title, created_at, status) VALUES ('board::x', 'Board', '2026', 'ready')");
  auto all = std::optional(std::vector<store::DuplicateSource>());
  snapshot(&*all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ((*all)[0].id, "a");
  EXPECT_EQ((*all)[0].vector, v);
  EXPECT_EQ((*all)[1].title, "Untitled note");
  EXPECT_FALSE((*all)[1].vector);
  // A vector that is TEXT or a number is no vector, as in search; a title that is not UTF-8
  // reads as the note list shows it.
  EXPECT_EQ((*all)[2].title, "Text");
  EXPECT_FALSE((*all)[2].vector);
  EXPECT_EQ((*all)[3].title, "R\uFFFD");
  EXPECT_FALSE((*all)[3].vector);
  auto some = store::read_duplicate_sources(*db, {"t", "gone", "board::x", "b"});
  ASSERT_TRUE(some.ok()) << some.error();
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].id, "t");
  EXPECT_EQ((*some)[1].id, "b");
}

TEST_F(DuplicateTracking, KeptPairsChangeOnlyWhileWhatIsStoredIsTheirBase) {
  const DuplicatePairState fresh = state();
  EXPECT_FALSE(fresh.through);
  const DuplicatePairRow ab{"a", "b", store::kJoinsFirstFirst}, ac{"a", "c", 3}, bc{"b", "c", 2};
  // The first write replaces everything and cuts the log before its last change.
  EXPECT_TRUE(write(fresh, from, {}, {}, {ab, bc}));
  EXPECT_EQ(pairs(), (std::vector<DuplicatePairRow>{ab, bc}));
  const DuplicatePairState kept{fresh.epoch, "rules", from};
  EXPECT_EQ(state(), kept);
  EXPECT_EQ(changed_since(0), std::vector<std::string>{"b"});
  // A change of that state: the pairs of the changed notes give way to theirs.
  sql("UPDATE notes SET title='Roof plan' WHERE id='a'");
  EXPECT_TRUE(write(kept, last(), {"a"}, {ac}, {}));
  EXPECT_EQ(pairs(), (std::vector<DuplicatePairRow>{ac, bc}));
  // A base no longer stored: everything is written anew when it is newer, nothing when not.
  const std::int64_t older = last();
  sql("UPDATE notes SET title='Budget plan' WHERE id='b'");
  EXPECT_TRUE(write(kept, last(), {"b"}, {}, {ab}));
  EXPECT_EQ(pairs(), std::vector<DuplicatePairRow>{ab});
  EXPECT_FALSE(write(kept, older, {"b"}, {}, {bc}));
  EXPECT_FALSE(write(DuplicatePairState{fresh.epoch + 1, "rules", from}, last() + 9, {}, {}, {bc}));
  EXPECT_EQ(pairs(), std::vector<DuplicatePairRow>{ab});
  EXPECT_EQ(state().through, last());
  // The log keeps its last change, so that the next one is numbered after it.
  EXPECT_TRUE(write(state(), last() + 1, {}, {}, {}));
  EXPECT_EQ(last(), older + 1);
  sql("UPDATE notes SET title='Budget' WHERE id='b'");
  EXPECT_EQ(last(), older + 2);
}

}  // namespace
