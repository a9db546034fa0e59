#include "store/note_embeddings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "brains/notes_fixture.h"
#include "rules/cosine.h"
#include "rules/embedding_blob.h"
#include "store/db.h"
#include "support/dev_tool.h"
#include "support/test_env.h"

namespace {

namespace st = vorda::store;

std::vector<float> unit(std::size_t axis, float scale = 1.0f) {
  std::vector<float> v(768, 0.0f);
  v[axis] = scale;
  return v;
}

class NoteEmbeddingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = st::open_db(vorda::testing::fresh_dir("emb") / "vorda.db");
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
  }
  void note(const std::string& id, const std::string& created_at, const std::string& status = "ready",
            int trashed = 0) {
    auto r = db->run([&](st::Conn& c) -> vorda::Status {
      c.execute("INSERT INTO notes (id, created_at, status, trashed) VALUES (?1, ?2, ?3, ?4)", id, created_at, status,
                trashed);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  void raw_embedding(const std::string& id, const st::Blob& blob) {
    auto r = db->run([&](st::Conn& c) -> vorda::Status {
      c.execute("UPDATE notes SET embedding=?2 WHERE id=?1", id, blob);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::vector<std::string> loaded_ids() {
    auto r = vorda::store::load_note_embeddings(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& v : *r) ids.push_back(v.id);
    return ids;
  }
  std::vector<std::string> needing(std::int64_t limit) {
    auto r = vorda::store::list_notes_needing_embedding(*db, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<std::string>{};
  }
  std::shared_ptr<st::Db> db;
};

TEST_F(NoteEmbeddingsTest, OnlyReadyNotesWithAWholeVectorAreLoaded) {
  note("good", "2026-01-01T00:00:01+00:00");
  note("short", "2026-01-01T00:00:02+00:00");
  note("long", "2026-01-01T00:00:03+00:00");
  note("none", "2026-01-01T00:00:04+00:00");
  note("trashed", "2026-01-01T00:00:05+00:00", "ready", 1);
  note("pending", "2026-01-01T00:00:06+00:00", "pending");
  note("board::x", "2026-01-01T00:00:07+00:00");
  note("s1::live-digest", "2026-01-01T00:00:08+00:00");
  auto v = unit(3, 0.5f);
  for (const char* id : {"good", "trashed", "pending", "board::x", "s1::live-digest"})
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, v).ok());
  raw_embedding("short", st::Blob(3068, 0));
  raw_embedding("long", st::Blob(3076, 0));
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "nobody", v).ok());

  auto loaded = vorda::store::load_note_embeddings(*db);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].id, "good");
  EXPECT_EQ((*loaded)[0].embedding, v);

  EXPECT_EQ(needing(8), (std::vector<std::string>{"none", "long", "short"}));
  // Once it holds a whole vector a note leaves the backlog.
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "short", unit(1)).ok());
  EXPECT_EQ(needing(8), (std::vector<std::string>{"none", "long"}));
}

TEST_F(NoteEmbeddingsTest, BacklogTakesTheNewestFirst) {
  for (int i = 0; i < 12; ++i) note(fmt::format("n{:02}", i), fmt::format("2026-01-01T00:00:{:02}+00:00", i));
  EXPECT_EQ(needing(8), (std::vector<std::string>{"n11", "n10", "n09", "n08", "n07", "n06", "n05", "n04"}));
  EXPECT_TRUE(needing(0).empty());
}

TEST_F(NoteEmbeddingsTest, RankingIsByCosineWithStableTies) {
  // Load order is insertion order here; scores: a 0, b 1, c 0.6, d 0 (zero vector), e 1.
  for (const char* id : {"a", "b", "c", "d", "e"}) note(id, "2026-01-01T00:00:00+00:00");
  std::vector<float> c_vec(768, 0.0f);
  c_vec[0] = 3.0f;
  c_vec[1] = 4.0f;
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "a", unit(1)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "b", unit(0, 2.0f)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "c", c_vec).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "d", std::vector<float>(768, 0.0f)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "e", unit(0)).ok());
  auto order = loaded_ids();
  ASSERT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  auto ranked = vorda::store::rank_notes_by_embedding(*db, unit(0));
  ASSERT_TRUE(ranked.ok()) << ranked.error();
  std::vector<vorda::store::RankedNote> want = {{"b", 1.0f}, {"e", 1.0f}, {"c", 0.6f}, {"a", 0.0f}, {"d", 0.0f}};
  EXPECT_EQ(*ranked, want);

  // An empty query, or one of another length, scores 0 everywhere: the load order.
  for (const auto& q : {std::vector<float>{}, std::vector<float>(10, 1.0f)}) {
    auto r = vorda::store::rank_notes_by_embedding(*db, q);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> ids;
    for (const auto& e : *r) {
      ids.push_back(e.id);
      EXPECT_EQ(e.score, 0.0f);
    }
    EXPECT_EQ(ids, order);
  }
}

// Writes through the handle are read into the kept vectors row by row; after each kind of
// write the ranking is what reading every vector afresh gives, ties in stored order included.
TEST_F(NoteEmbeddingsTest, KeptVectorsFollowEveryWriteThroughTheHandle) {
  for (const char* id : {"a", "b", "c", "d"}) note(id, "2026-01-01T00:00:00+00:00");
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, unit(0)).ok());
  auto sql = [&](const std::string& statement) {
    auto r = db->run([&](st::Conn& c) -> vorda::Status {
      c.execute(statement);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error() << ": " << statement;
  };
  std::vector<float> halfway(768, 0.0f);
  halfway[0] = halfway[1] = 1.0f;
  const struct {
    const char* what;
    std::function<void()> write;
  } writes[] = {
      {"a vector changes", [&] { ASSERT_TRUE(vorda::store::set_note_embedding(*db, "c", unit(1)).ok()); }},
      {"a vector of another length", [&] { ASSERT_TRUE(vorda::store::set_note_embedding(*db, "b", std::vector<float>(5)).ok()); }},
      {"a note trashed", [&] { sql("UPDATE notes SET trashed=1 WHERE id='a'"); }},
      {"a note back from the trash", [&] { sql("UPDATE notes SET trashed=0 WHERE id='a'"); }},
      {"a new note", [&] {
         note("e", "2026-01-02T00:00:00+00:00");
         ASSERT_TRUE(vorda::store::set_note_embedding(*db, "e", unit(0)).ok());
       }},
      {"an old note gains a vector again", [&] { ASSERT_TRUE(vorda::store::set_note_embedding(*db, "b", halfway).ok()); }},
      {"a note no longer ready", [&] { sql("UPDATE notes SET status='error' WHERE id='d'"); }},
      {"a note deleted", [&] { sql("DELETE FROM notes WHERE id='c'"); }},
      {"a rolled-back write", [&] {
         auto r = db->transact([&](st::Conn& c) -> vorda::Status {
           c.execute("UPDATE notes SET embedding=NULL WHERE id='a'");
           return vorda::err("changed my mind");
         });
         ASSERT_FALSE(r.ok());
       }},
      {"every note deleted", [&] { sql("DELETE FROM notes"); }},
      {"a note after that", [&] {
         note("f", "2026-01-03T00:00:00+00:00");
         ASSERT_TRUE(vorda::store::set_note_embedding(*db, "f", unit(2)).ok());
       }},
  };
  ASSERT_TRUE(vorda::store::rank_notes_by_embedding(*db, unit(0)).ok());  // the vectors kept
  for (const auto& w : writes) {
    ASSERT_NO_FATAL_FAILURE(w.write()) << w.what;
    auto kept = vorda::store::rank_notes_by_embedding(*db, unit(0));
    ASSERT_TRUE(kept.ok()) << kept.error() << " after " << w.what;
    // Every vector read afresh and scored one by one, equal scores in load order.
    auto loaded = vorda::store::load_note_embeddings(*db);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<vorda::store::RankedNote> fresh;
    for (const auto& v : *loaded) fresh.push_back({v.id, vorda::rules::cosine_similarity(unit(0), v.embedding)});
    std::stable_sort(fresh.begin(), fresh.end(), [](const vorda::store::RankedNote& x, const vorda::store::RankedNote& y) { return x.score > y.score; });
    EXPECT_EQ(*kept, fresh) << "after " << w.what;
  }
}

// A write through another connection is seen at the next ranking.
TEST_F(NoteEmbeddingsTest, KeptVectorsFollowAnotherConnectionsCommit) {
  note("a", "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "a", unit(0)).ok());
  ASSERT_EQ(vorda::store::rank_notes_by_embedding(*db, unit(0))->size(), 1u);
  auto other = st::open_db(db->path());
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE((*other)->run([](st::Conn& c) -> vorda::Status {
                        c.execute("UPDATE notes SET trashed=1 WHERE id='a'");
                        return {};
                      })
                  .ok());
  auto r = vorda::store::rank_notes_by_embedding(*db, unit(0));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
}

TEST_F(NoteEmbeddingsTest, NanScoresRankLast) {
  note("nan", "2026-01-01T00:00:00+00:00");
  note("ok", "2026-01-01T00:00:00+00:00");
  auto bad = unit(0);
  bad[5] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "nan", bad).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "ok", unit(1)).ok());
  auto r = vorda::store::rank_notes_by_embedding(*db, unit(0));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "ok");
  EXPECT_TRUE(std::isnan((*r)[1].score));
}

// A value of another type than BLOB (TEXT written by another program, a number) is no vector,
// as a BLOB of another length is: the other notes still rank, whether the vectors were kept or
// read afresh, and the note stays on the backlog until a vector replaces it.
TEST_F(NoteEmbeddingsTest, AnEmbeddingHoldingAnythingButABlobIsNoVector) {
  note("ok", "2026-01-01T00:00:01+00:00");
  ASSERT_TRUE(vorda::store::set_note_embedding(*db, "ok", unit(0)).ok());
  const struct {
    const char* id;
    const char* value;
  } odd[] = {{"text", "'not a blob'"},
             {"long text", "printf('%.3072c', 'x')"},
             {"integer", "42"},
             {"real", "0.5"}};
  ASSERT_TRUE(vorda::store::rank_notes_by_embedding(*db, unit(0)).ok());  // the vectors kept before
  for (const auto& o : odd) {
    note(o.id, "2026-01-01T00:00:02+00:00");
    ASSERT_TRUE(db->run([&](st::Conn& c) -> vorda::Status {
                    c.execute(std::string("UPDATE notes SET embedding=") + o.value + " WHERE id=?1", std::string(o.id));
                    return {};
                  })
                    .ok());
  }
  for (bool kept : {true, false}) {
    if (!kept) vorda::store::forget_note_vectors();
    auto r = vorda::store::rank_notes_by_embedding(*db, unit(0));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (std::vector<st::RankedNote>{{"ok", 1.0f}})) << (kept ? "kept" : "read afresh");
    auto s = vorda::store::semantic_search_notes(*db, unit(0), 8);
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_EQ(s->size(), 1u);
  }
  EXPECT_EQ(loaded_ids(), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(needing(8), (std::vector<std::string>{"text", "long text", "integer", "real"}));
}

// ---------------------------------------------------------------------------- other processes

// The vectors' SQL literal: X'...' of the stored form.
std::string blob_literal(const std::vector<float>& v) {
  std::string out = "X'";
  for (std::uint8_t b : vorda::rules::embedding_to_blob(v)) out += fmt::format("{:02X}", b);
  return out + "'";
}

class VectorsOfOtherProcessesTest : public NoteEmbeddingsTest {
 protected:
  // Runs each batch in another process (vorda-dev sql), which opens the file as every vorda
  // process does and writes it as the desktop application or `vorda --mcp` would.
  void elsewhere(const std::vector<std::string>& batches) {
    std::vector<std::string> args{"sql", db->path().string()};
    args.insert(args.end(), batches.begin(), batches.end());
    vorda::platform::ProcessOptions options;
    options.lower_priority = false;  // a writer beside this process, not a background job of it
    auto r = vorda::testing::run_dev_tool(args, options);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  }
  // The kept ranking against every vector read afresh and scored one by one (equal scores in
  // load order).
  void expect_fresh_ranking(const std::string& after) {
    auto kept = vorda::store::rank_notes_by_embedding(*db, unit(0));
    ASSERT_TRUE(kept.ok()) << kept.error() << " after " << after;
    auto loaded = vorda::store::load_note_embeddings(*db);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::vector<st::RankedNote> fresh;
    for (const auto& v : *loaded) fresh.push_back({v.id, vorda::rules::cosine_similarity(unit(0), v.embedding)});
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const st::RankedNote& x, const st::RankedNote& y) { return x.score > y.score; });
    EXPECT_EQ(*kept, fresh) << "after " << after;
  }
  static std::string insert(const std::string& id, const std::vector<float>& v, const char* verb = "INSERT") {
    return fmt::format("{} INTO notes (id, created_at, status, embedding) VALUES ('{}', '2026-01-02T00:00:00+00:00', "
                       "'ready', {})",
                       verb, id, blob_literal(v));
  }
};

// Every kind of write of another process reaches the kept vectors row by row, through the
// file's change sequence, with writes of this process between them: after each, the ranking is
// what reading every vector afresh gives, and nothing was read whole.
TEST_F(VectorsOfOtherProcessesTest, EveryWriteIsReadRowByRow) {
  for (const char* id : {"a", "b", "c", "d"}) {
    note(id, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, unit(0)).ok());
  }
  std::vector<float> halfway = unit(0);
  halfway[1] = 1.0f;
  const struct {
    const char* what;
    bool here;
    std::string sql;
  } writes[] = {
      {"a vector changes", false, "UPDATE notes SET embedding=" + blob_literal(unit(1)) + " WHERE id='c'"},
      {"a vector of another length", false, "UPDATE notes SET embedding=X'0000803F' WHERE id='b'"},
      {"a vector stored as text", false, "UPDATE notes SET embedding='no vector' WHERE id='d'"},
      {"a note trashed", false, "UPDATE notes SET trashed=1 WHERE id='a'"},
      {"a write of this process", true, "UPDATE notes SET embedding=" + blob_literal(halfway) + " WHERE id='b'"},
      {"a note back from the trash", false, "UPDATE notes SET trashed=0 WHERE id='a'"},
      {"a new note with its vector", false, insert("e", halfway)},
      {"a note no longer ready", false, "UPDATE notes SET status='error' WHERE id='c'"},
      {"a note in the same place as another of its id", false, insert("b", unit(2), "INSERT OR REPLACE")},
      {"a note renamed onto another's id", false, "UPDATE OR REPLACE notes SET id='e' WHERE id='a'"},
      {"a note moved to another rowid", false, "UPDATE notes SET rowid=1000 WHERE id='d'"},
      {"a vector again after text", false, "UPDATE notes SET embedding=" + blob_literal(unit(0)) + " WHERE id='d'"},
      {"a note deleted", false, "DELETE FROM notes WHERE id='c'"},
      {"a rolled-back write", false, "BEGIN; UPDATE notes SET embedding=NULL; ROLLBACK"},
      {"a new note of this process", true, insert("f", unit(0))},
      {"every note deleted", false, "DELETE FROM notes"},
      {"a note after that", false, insert("g", unit(3))},
      {"two notes in one transaction", false, "BEGIN; " + insert("h", unit(0)) + "; " + insert("i", halfway) + "; COMMIT"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("the first ranking"));
  const auto full_reads = vorda::store::note_vector_full_reads();
  for (const auto& w : writes) {
    if (w.here) {
      ASSERT_NO_FATAL_FAILURE(vorda::testing::exec_sql(*db, w.sql)) << w.what;
    } else {
      ASSERT_NO_FATAL_FAILURE(elsewhere({w.sql})) << w.what;
    }
    ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking(w.what));
    EXPECT_EQ(vorda::store::note_vector_full_reads(), full_reads) << "after " << w.what;
  }
}

// Where the sequence cannot tell every change, every vector is read again, and the ranking
// stays right: a sequence pruned past the last change read, and a writer that dropped one of
// its triggers (a change of the schema; its writes after that are in no sequence at all).
TEST_F(VectorsOfOtherProcessesTest, WhatTheSequenceCannotTellIsReadWhole) {
  for (const char* id : {"a", "b", "c"}) {
    note(id, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, unit(0)).ok());
  }
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("the first ranking"));
  auto full_reads = vorda::store::note_vector_full_reads();
  // Ten thousand changes (of no note) and one of a note: the sequence keeps the last 8,192.
  ASSERT_NO_FATAL_FAILURE(elsewhere(
      {"WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 10000)\n"
       "INSERT INTO note_vector_changes (note_rowid) SELECT -n FROM k",
       "UPDATE notes SET embedding=" + blob_literal(unit(1)) + " WHERE id='a'"}));
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("changes pruned past the last one read"));
  EXPECT_EQ(vorda::store::note_vector_full_reads(), full_reads + 1);
  EXPECT_LE(db->run([](st::Conn& c) -> vorda::Result<std::int64_t> {
                return c.query_int("SELECT count(*) FROM note_vector_changes");
              }).value(),
            8192 + 1024);

  // Once read whole, the sequence tells the next change again.
  full_reads = vorda::store::note_vector_full_reads();
  ASSERT_NO_FATAL_FAILURE(elsewhere({"UPDATE notes SET embedding=" + blob_literal(unit(2)) + " WHERE id='b'"}));
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("a change after the whole read"));
  EXPECT_EQ(vorda::store::note_vector_full_reads(), full_reads);

  ASSERT_NO_FATAL_FAILURE(elsewhere({"DROP TRIGGER note_vector_changes_update",
                                     "UPDATE notes SET embedding=" + blob_literal(unit(3)) + " WHERE id='c'"}));
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("a write without the trigger"));
  EXPECT_EQ(vorda::store::note_vector_full_reads(), full_reads + 1);
  // The next process to open the file makes the trigger again (another change of the schema).
  ASSERT_NO_FATAL_FAILURE(elsewhere({"UPDATE notes SET embedding=" + blob_literal(unit(0)) + " WHERE id='c'"}));
  ASSERT_NO_FATAL_FAILURE(expect_fresh_ranking("a write after the trigger was made again"));
  EXPECT_EQ(vorda::store::note_vector_full_reads(), full_reads + 2);
}

}  // namespace

namespace {

namespace st = vorda::store;
using vorda::testing::add_note;
using vorda::testing::exec_sql;

using vorda::testing::axis;

// Deterministic vectors with many non-zero parts, so every score exercises the full sums.
std::vector<float> noisy(unsigned seed) {
  std::vector<float> v(768);
  unsigned x = seed * 2654435761u + 1;
  for (auto& f : v) {
    x = x * 1664525u + 1013904223u;
    f = static_cast<float>(static_cast<int>(x >> 9) % 2001 - 1000) / 997.0f;
  }
  return v;
}

class SemanticSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("semantic");
    ASSERT_TRUE(db);
  }
  std::vector<std::string> found(const std::vector<float>& q, std::int64_t limit) {
    auto r = vorda::store::semantic_search_notes(*db, q, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> ids;
    if (r.ok())
      for (const auto& n : *r) ids.push_back(n.id);
    return ids;
  }
  void vec(const std::string& id, const std::vector<float>& v) {
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, v).ok());
  }
  std::shared_ptr<st::Db> db;
};

TEST_F(SemanticSearchTest, ScoresAreThoseOfTheCosineBitForBit) {
  for (unsigned i = 0; i < 21; ++i) {  // not a multiple of eight: the tail is scored too
    add_note(*db, {.id = fmt::format("n{:02}", i)});
    vec(fmt::format("n{:02}", i), noisy(i));
  }
  add_note(*db, {.id = "zero"});
  vec("zero", std::vector<float>(768, 0.0f));
  for (unsigned qs : {100u, 101u}) {
    const auto q = noisy(qs);
    auto r = vorda::store::rank_notes_by_embedding(*db, q);
    ASSERT_TRUE(r.ok()) << r.error();
    auto loaded = vorda::store::load_note_embeddings(*db);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(r->size(), loaded->size());
    for (const auto& entry : *r) {
      auto it = std::find_if(loaded->begin(), loaded->end(),
                             [&](const vorda::store::NoteVector& v) { return v.id == entry.id; });
      ASSERT_NE(it, loaded->end());
      const float want = vorda::rules::cosine_similarity(q, it->embedding);
      EXPECT_EQ(std::memcmp(&entry.score, &want, sizeof want), 0) << entry.id;
    }
    for (std::size_t i = 1; i < r->size(); ++i) EXPECT_GE((*r)[i - 1].score, (*r)[i].score);
  }
}

TEST_F(SemanticSearchTest, HitsAreSearchRowsInRankingOrder) {
  add_note(*db, {.id = "far", .title = "Far"});
  add_note(*db, {.id = "near", .title = "", .summary = std::string(300, 'x'), .status_message = "kept out"});
  add_note(*db, {.id = "mid", .title = "Mid", .pinned = 1});
  vec("far", axis(1));
  vec("near", axis(0));
  std::vector<float> m = axis(0);
  m[1] = 1.0f;
  vec("mid", m);
  auto r = vorda::store::semantic_search_notes(*db, axis(0), 8);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].id, "near");
  EXPECT_EQ((*r)[0].title, "");
  EXPECT_EQ((*r)[0].summary_preview, std::string(140, 'x'));
  EXPECT_EQ((*r)[0].status_message, "");
  EXPECT_EQ((*r)[1].id, "mid");
  EXPECT_TRUE((*r)[1].pinned);
  EXPECT_EQ((*r)[2].id, "far");
  EXPECT_EQ(found(axis(0), 2), (std::vector<std::string>{"near", "mid"}));
  EXPECT_EQ(found(axis(0), 0), (std::vector<std::string>{}));
  // An empty query scores 0 everywhere: the first notes of the load order.
  EXPECT_EQ(found({}, 2).size(), 2u);
}

TEST_F(SemanticSearchTest, DigestAndBoardNotesNeverTakePart) {
  add_note(*db, {.id = "s::live-digest"});
  add_note(*db, {.id = "board::x"});
  add_note(*db, {.id = "plain"});
  vec("s::live-digest", axis(0));
  vec("board::x", axis(0));
  vec("plain", axis(1));
  EXPECT_EQ(found(axis(0), 8), (std::vector<std::string>{"plain"}));
}

// A note trashed after a ranking is out of the next one (the kept vectors are read again).
TEST_F(SemanticSearchTest, ANoteTrashedSinceTheLastRankingIsLeftOut) {
  for (int i = 0; i < 4; ++i) {
    add_note(*db, {.id = fmt::format("n{}", i)});
    vec(fmt::format("n{}", i), axis(0, 1.0f + i));
  }
  std::vector<float> q = axis(0);
  auto r = vorda::store::rank_notes_by_embedding(*db, q);
  ASSERT_TRUE(r.ok());
  exec_sql(*db, "UPDATE notes SET trashed=1 WHERE id='n2'");
  EXPECT_EQ(found(q, 3), (std::vector<std::string>{"n0", "n1", "n3"}));
}

// Cached vectors never outlive a change: writes through this handle and commits of another
// connection are both seen by the next ranking.
TEST_F(SemanticSearchTest, TheRankingSeesEveryWrite) {
  add_note(*db, {.id = "a"});
  add_note(*db, {.id = "b"});
  vec("a", axis(0));
  vec("b", axis(1));
  EXPECT_EQ(found(axis(0), 1), (std::vector<std::string>{"a"}));
  vec("b", axis(0, 2.0f));
  vec("a", axis(1));
  EXPECT_EQ(found(axis(0), 1), (std::vector<std::string>{"b"}));

  auto other = st::open_db(db->path());
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(vorda::store::set_note_embedding(**other, "a", axis(0)).ok());
  ASSERT_TRUE(vorda::store::set_note_embedding(**other, "b", axis(2)).ok());
  EXPECT_EQ(found(axis(0), 1), (std::vector<std::string>{"a"}));
  exec_sql(**other, "UPDATE notes SET status='pending' WHERE id='a'");
  EXPECT_EQ(found(axis(0), 2), (std::vector<std::string>{"b"}));

  // A second handle of this process has vectors of its own.
  EXPECT_EQ(vorda::store::semantic_search_notes(**other, axis(2), 1)->at(0).id, "b");
}

// A hit's field that does not read counts as absent; the hit is still answered.
TEST_F(SemanticSearchTest, AFieldThatDoesNotReadCountsAsAbsent) {
  add_note(*db, {.id = "a"});
  vec("a", axis(0));
  exec_sql(*db, "UPDATE notes SET mind_map_confidence='high', title=CAST(x'41ff' AS TEXT) WHERE id='a'");
  auto r = vorda::store::semantic_search_notes(*db, axis(0), 8);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).mind_map_confidence, 0);
  EXPECT_EQ(r->at(0).title, "A\uFFFD");
}

}  // namespace
