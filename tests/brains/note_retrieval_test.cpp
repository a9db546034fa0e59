/*
 * Checks how word hits and embedding hits are combined, once as a search list that is topped up
 * and once as a fused ranking that becomes context text with citations. Each test writes its notes
 * first, gives some of them a vector by hand and registers the vector its query shall have; a
 * query left unregistered plays the part of an engine that is down. The retrieval tests pass this
 * embedder to the functions directly. The command tests install it as the shared query embedder
 * and go through the dispatcher, on the same database the test writes to.
 */
#include "brains/note_retrieval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/dispatch.h"
#include "brains/note_links.h"
#include "brains/notes_fixture.h"
#include "runtime/state.h"
#include "store/note_embeddings.h"
#include "support/log_capture.h"
#include "util/text.h"

namespace {

namespace br = vorda::brains;
namespace st = vorda::store;
using vorda::records::NoteListItem;
using vorda::testing::add_note;

using vorda::testing::axis;

// A deterministic query embedder: the vectors of known texts, a failure for anything else.
struct FixedEmbedder {
  std::map<std::string, std::vector<float>> vectors;
  int calls = 0;
  br::QueryEmbedder fn() {
    // The function holds a pointer to this object, not a copy: vectors registered or cleared later
    // take effect at the next call, and the object must outlive every use of the function.
    return [this](const std::string& text) -> vorda::Result<std::vector<float>> {
      // Counted before the lookup, so a failed request counts too and zero means that no embedding
      // was asked for.
      ++calls;
      auto it = vectors.find(text);
      // The log test expects this text word for word at the end of its warning; change both
      // together.
      if (it == vectors.end()) return vorda::err("embed server unreachable: Connection refused");
      return it->second;
    };
  }
};

std::vector<std::string> ids_of(const std::vector<NoteListItem>& items) {
  std::vector<std::string> out;
  for (const auto& n : items) out.push_back(n.id);
  return out;
}

// Holds the database and the embedder that a test fills before it searches. The vectors are made
// by hand so that the order by meaning can be worked out on paper.
class RetrievalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("retrieval");
    ASSERT_TRUE(db);
  }
  // Returns void because ASSERT_TRUE can leave only a void function. The note must have been added
  // before its vector is set.
  void vec(const std::string& id, const std::vector<float>& v) {
    ASSERT_TRUE(vorda::store::set_note_embedding(*db, id, v).ok());
  }
  std::vector<std::string> search(const std::string& q) {
    auto r = br::search_notes(*db, q, embedder.fn());
    // EXPECT rather than ASSERT, as this method returns a value; on a failure the empty list lets
    // the test go on to its own comparison.
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? ids_of(*r) : std::vector<std::string>{};
  }
  std::shared_ptr<st::Db> db;
  FixedEmbedder embedder;
};

TEST_F(RetrievalTest, FewWordHitsAreToppedUpWithNewEmbeddingHits) {
  add_note(*db, {.id = "w1", .title = "budget"});
  add_note(*db, {.id = "m1", .title = "money talk"});
  add_note(*db, {.id = "m2", .title = "spending"});
  vec("w1", axis(0, 0.5f));
  vec("m1", axis(0, 2.0f));
  // m2 points halfway between axes 0 and 1, so its cosine with the query is about 0.71. w1 and m1
  // lie on axis 0 itself and score 1 whatever their length, which puts m2 last.
  std::vector<float> m2 = axis(0);
  m2[1] = 1.0f;
  vec("m2", m2);
  embedder.vectors["budget"] = axis(0);
  // w1 is listed already; the embedding hits follow in their order (ties keep load order).
  EXPECT_EQ(search("budget"), (std::vector<std::string>{"w1", "m1", "m2"}));
  // The embedder down: the word hits as they are.
  EXPECT_EQ(search("budget money"), (std::vector<std::string>{"w1", "m1"}));
  // A blank query is the note list and asks no embedder.
  const int calls = embedder.calls;
  // All three notes come back, also the two that have no word in common with the earlier queries.
  EXPECT_EQ(search("  ").size(), 3u);
  EXPECT_EQ(embedder.calls, calls);
}

TEST_F(RetrievalTest, EightWordHitsAreNotToppedUp) {
  for (int i = 0; i < 8; ++i) add_note(*db, {.id = fmt::format("w{}", i), .title = "budget"});
  add_note(*db, {.id = "m", .title = "money"});
  vec("m", axis(0));
  embedder.vectors["budget"] = axis(0);
  EXPECT_EQ(search("budget").size(), 8u);
  // The vector of "budget" is registered, so a request would have succeeded: zero shows that eight
  // word hits are enough to skip the embedder altogether.
  EXPECT_EQ(embedder.calls, 0);
  // Seven word hits are.
  vorda::testing::exec_sql(*db, "UPDATE notes SET trashed=1 WHERE id='w7'");
  // Seven word hits and one by meaning: m has no word of the query and can only come from its
  // vector, behind the word hits.
  EXPECT_EQ(search("budget").size(), 8u);
  EXPECT_EQ(search("budget").back(), "m");
}

// A note at place r of a list earns 1/(60 + r), and the sums over both lists give the order.
TEST_F(RetrievalTest, TheTwoRankingsAreFusedByReciprocalRank) {
  // Word list: p (pinned), x. Embedding list: q, x.
  add_note(*db, {.id = "p", .title = "alpha", .pinned = 1});
  add_note(*db, {.id = "x", .title = "alpha alpha"});
  add_note(*db, {.id = "q", .title = "other"});
  vec("q", axis(0, 3.0f));
  std::vector<float> xv = axis(0);
  xv[1] = 1.0f;
  vec("x", xv);
  embedder.vectors["alpha"] = axis(0);
  // x: 1/62 + 1/62 outranks the two firsts of one list (1/61 each), which tie and go by id.
  auto r = br::retrieve_context_notes(*db, "alpha", 5, embedder.fn());
  EXPECT_EQ(ids_of(r.notes), (std::vector<std::string>{"x", "p", "q"}));
  // p first in both lists now (it ties with q on the vector and loads first).
  vec("p", axis(0, 5.0f));
  r = br::retrieve_context_notes(*db, "alpha", 5, embedder.fn());
  // The lists are now p, x and p, q, x. p gets 1/61 + 1/61 = 0.0328, x gets 1/62 + 1/63 = 0.0320
  // and q only 1/62 = 0.0161.
  EXPECT_EQ(ids_of(r.notes), (std::vector<std::string>{"p", "x", "q"}));
  // The embedder down: the word ranking alone.
  FixedEmbedder down;
  r = br::retrieve_context_notes(*db, "alpha", 5, down.fn());
  // q shares no word with the query, so it drops out along with the embedding list.
  EXPECT_EQ(ids_of(r.notes), (std::vector<std::string>{"p", "x"}));
}

TEST_F(RetrievalTest, ListsSharingNoNoteInterleaveByPositionThenId) {
  add_note(*db, {.id = "z-word", .title = "beta", .pinned = 1});
  add_note(*db, {.id = "a-word", .title = "beta"});
  add_note(*db, {.id = "b-meaning"});
  add_note(*db, {.id = "c-meaning"});
  vec("b-meaning", axis(7, 2.0f));
  std::vector<float> c = axis(7);
  c[8] = 1.0f;
  vec("c-meaning", c);
  embedder.vectors["beta"] = axis(7);
  auto r = br::retrieve_context_notes(*db, "beta", 5, embedder.fn());
  // The word list is z-word, a-word and the embedding list b-meaning, c-meaning. Both firsts earn
  // 1/61 and both seconds 1/62, so the smaller id leads within each pair: b before z, then a
  // before c.
  EXPECT_EQ(ids_of(r.notes), (std::vector<std::string>{"b-meaning", "z-word", "a-word", "c-meaning"}));
}

TEST_F(RetrievalTest, BlocksAndCitationsFollowTheChosenNotes) {
  std::u32string long_text;
  // Mixes characters of two and four bytes, so that a limit counted in bytes or UTF-16 units would
  // cut at another place than one counted in characters.
  for (int i = 0; i < 10000; ++i) long_text += (i % 3 == 0 ? U'\u00e9' : U'\U0001F600');
  add_note(*db, {.id = "n1", .title = "Budget", .summary = "Money.", .transcript = vorda::text::encode_utf8(long_text),
                 .category = "Work"});
  add_note(*db, {.id = "n2", .title = "", .summary = "", .transcript = "budget"});
  auto r = br::retrieve_context_notes(*db, "budget", 5, embedder.fn());
  ASSERT_EQ(r.notes.size(), 2u);
  ASSERT_EQ(r.citations.size(), 2u);
  EXPECT_EQ(r.citations[0].id, r.notes[0].id);
  EXPECT_EQ(r.citations[1].id, r.notes[1].id);
  // The first 4,000 characters hold 1,334 of two bytes and 2,666 of four, 13,332 bytes in all.
  const std::string cut = vorda::text::encode_utf8(long_text.substr(0, 4000));
  const std::string n1_block = "### Budget\nCategory: Work\nSummary: Money.\nTranscript: " + cut + "\n\n";
  const std::string n2_block = "### \nCategory: \nSummary: \nTranscript: budget\n\n";
  // Which of the two notes ranks first is left open; the text must only follow the order of
  // r.notes. Empty fields keep their labels.
  EXPECT_EQ(r.context(), r.notes[0].id == "n1" ? n1_block + n2_block : n2_block + n1_block);
  // The citation of n2 keeps its empty title, with no substitute text.
  EXPECT_EQ(r.citations[r.notes[0].id == "n1" ? 1 : 0].title, "");
}

TEST_F(RetrievalTest, WithNoHitsTheTopOfTheNoteListIsUsed) {
  for (int i = 0; i < 7; ++i)
    add_note(*db, {.id = fmt::format("n{}", i), .title = "t", .created_at = fmt::format("2026-01-0{}T00:00:00+00:00", i + 1),
                   .pinned = i == 0 ? 1 : 0});
  auto r = br::retrieve_context_notes(*db, "nothing matches this", 5, embedder.fn());
  // n0 is the oldest but pinned, so it leads; the others follow from the newest, n6, down to n3,
  // where the limit of five ends the list.
  EXPECT_EQ(ids_of(r.notes), (std::vector<std::string>{"n0", "n6", "n5", "n4", "n3"}));
  EXPECT_EQ(r.citations.size(), 5u);

  // "t" is the title of all seven notes, so the empty result comes from the limit of 0 and not
  // from a lack of hits.
  auto none = br::retrieve_context_notes(*db, "t", 0, embedder.fn());
  EXPECT_EQ(none, br::RetrievedContext{});
}

// The command surface: the page's search and links through the real dispatcher.
class SearchCommandsTest : public RetrievalTest {
 protected:
  void SetUp() override {
    RetrievalTest::SetUp();
    app = vorda::runtime::App::create(nullptr);
    auto state = std::make_shared<vorda::runtime::AppState>();
    // The commands read the test's own database, so notes added directly are there for the next
    // invoke.
    state->db = db;
    app->manage(state);
    br::set_query_embedder(embedder.fn());
  }
  // The installed function points into this fixture's embedder, so it must be taken out before the
  // fixture is destroyed.
  void TearDown() override { br::set_query_embedder(nullptr); }
  vorda::commands::Answer invoke(std::string_view name, std::string_view args) {
    return vorda::app::invoke_command(app, name, args);
  }
  std::shared_ptr<vorda::runtime::App> app;
};

TEST_F(SearchCommandsTest, SearchNotesAnswersTheToppedUpList) {
  add_note(*db, {.id = "w", .title = "budget", .summary = "s"});
  add_note(*db, {.id = "m", .title = "money"});
  vec("m", axis(0));
  embedder.vectors["budget"] = axis(0);
  auto a = invoke("search_notes", R"({"query":"budget"})");
  ASSERT_TRUE(a.ok) << a.error;
  // Compares the whole text, so the order of the fields and the presence of empty ones are fixed
  // as well. The note found by its vector has the same shape as the word hit.
  EXPECT_EQ(a.json,
            R"([{"id":"w","title":"budget","created_at":"2026-01-01T00:00:00+00:00","status":"ready",)"
            R"("summary_preview":"s","duration_secs":0,"category":"","session_id":"","pinned":false,"trashed":false,)"
            R"("tags":[],"mind_map_confidence":0,"project_id":"","lens":"","status_message":""},)"
            R"({"id":"m","title":"money","created_at":"2026-01-01T00:00:00+00:00","status":"ready",)"
            R"("summary_preview":"","duration_secs":0,"category":"","session_id":"","pinned":false,"trashed":false,)"
            R"("tags":[],"mind_map_confidence":0,"project_id":"","lens":"","status_message":""}])");
  auto missing = invoke("search_notes", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "invalid args `query` for command `search_notes`: command search_notes missing required key query");
}

TEST_F(SearchCommandsTest, WithoutAnEmbeddingEngineSearchGivesTheWordHits) {
  br::set_query_embedder(nullptr);
  add_note(*db, {.id = "w", .title = "budget"});
  add_note(*db, {.id = "m", .title = "money"});
  vec("m", axis(0));
  auto a = invoke("search_notes", R"({"query":"budget"})");
  ASSERT_TRUE(a.ok) << a.error;
  // Searched with its quotes, "m" matches the id alone and not the title "money".
  EXPECT_EQ(a.json.find("\"m\""), std::string::npos);
  EXPECT_NE(a.json.find("\"w\""), std::string::npos);
}

// A value that is no vector (TEXT written by another program) is no vector: the page's search
// still tops its word hits up by meaning from the other notes.
TEST_F(SearchCommandsTest, AValueThatIsNoVectorLeavesTheOtherResultsWhole) {
  add_note(*db, {.id = "w", .title = "budget"});
  add_note(*db, {.id = "m", .title = "money"});
  add_note(*db, {.id = "t", .title = "taxes"});
  vec("m", axis(0));
  vec("t", axis(0));
  embedder.vectors["budget"] = axis(0);
  // The control: t is found while its vector is good, as the last check confirms, so its absence
  // later is due to the overwritten value.
  auto before = invoke("search_notes", R"({"query":"budget"})");
  ASSERT_TRUE(before.ok) << before.error;
  vorda::testing::exec_sql(*db, "UPDATE notes SET embedding='not a vector' WHERE id='t'");
  auto a = invoke("search_notes", R"({"query":"budget"})");
  ASSERT_TRUE(a.ok) << a.error;
  auto ids = nlohmann::json::parse(a.json);
  ASSERT_EQ(ids.size(), 2u) << a.json;
  EXPECT_EQ(ids[0]["id"], "w");
  EXPECT_EQ(ids[1]["id"], "m");
  EXPECT_NE(before.json.find("\"t\""), std::string::npos);
}

// While the embedding engine is away, each search answers its word hits as before and the log
// says why once; when a vector comes again, the state closes with its count.
TEST_F(SearchCommandsTest, AnUnreachableEmbeddingEngineIsLoggedOncePerState) {
  add_note(*db, {.id = "w", .title = "budget"});
  embedder.vectors["budget"] = axis(0);
  // Runs before the capture starts, so whatever this search may log is not among the lines counted
  // below.
  ASSERT_TRUE(invoke("search_notes", R"({"query":"budget"})").ok);  // no state open
  vorda::testing::LogCapture log("brains");
  auto lines = [&](const std::string& text) {  // records of exactly `text`
    const auto all = log.lines();
    // Whole lines are compared, so the closing record, which begins with the same warning, is not
    // counted as a second warning.
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line == text + "\n"; });
  };
  const std::string warning =
      "no query embedding, searches go on by their words alone: embed server unreachable: Connection refused";
  embedder.vectors.clear();
  for (int i = 0; i < 3; ++i) {
    auto a = invoke("search_notes", R"({"query":"budget"})");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(nlohmann::json::parse(a.json).size(), 1u);
  }
  EXPECT_EQ(lines(warning), 1);
  embedder.vectors["budget"] = axis(0);
  ASSERT_TRUE(invoke("search_notes", R"({"query":"budget"})").ok);
  // The count covers all three failed searches, including the one that wrote the warning.
  EXPECT_EQ(lines(warning + " (repeated 3 times)"), 1);
  EXPECT_EQ(lines(warning), 1);
}

TEST_F(SearchCommandsTest, GetNoteLinksAnswersTheLiveLinks) {
  add_note(*db, {.id = "a"});
  add_note(*db, {.id = "b"});
  ASSERT_TRUE(vorda::brains::upsert_note_link(*db, "b", "a", "related", 0.25).ok());
  auto a = invoke("get_note_links", "{}");
  ASSERT_TRUE(a.ok) << a.error;
  // The link was given as b, a and comes back with a as src: here the smaller id stands first.
  // 0.25 has an exact binary form, so its JSON text is sure to match.
  EXPECT_EQ(a.json, R"([{"src":"a","dst":"b","label":"related","strength":0.25}])");
}

}  // namespace
