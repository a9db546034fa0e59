// vorda_search on a real database: notes by words and by meaning (the embedding server on
// loopback, or stopped), the project and job filters, and stored brain nodes by name, path
// and meaning.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "brains/brain_store.h"
#include "embed_peer.h"
#include "mcp/brain_node_search.h"
#include "records/calendar_event.h"
#include "rules/cosine.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "support/log_capture.h"
#include "taskstore/projects.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;
using testing::axis_vector;
using testing::LoopbackEmbedder;

// A vector whose cosine with axis 0 is exactly `target` in the search's float arithmetic.
std::vector<float> at_cosine(float target) {
  const std::vector<float> q = axis_vector(0);
  // A unit vector needs target² + b² = 1, so b starts at sqrt(1 - target²): a target of 0.5 gives
  // b near 0.866. Rounding can leave the computed cosine a hair off the target, hence the walk
  // below.
  const float start = std::sqrt(1.0f - target * target);
  // nextafter moves b by one representable float at a time, first upward towards 2, then from the
  // same start downward towards -2, at most 1000 values each way.
  for (float dir : {2.0f, -2.0f}) {
    float b = start;
    for (int step = 0; step < 1000; ++step, b = std::nextafter(b, dir)) {
      std::vector<float> v(kEmbeddingDims, 0.0f);
      v[0] = target;
      v[1] = b;
      // Exact float equality is meant here: a test of the threshold needs a score that sits on the
      // bound itself, not near it.
      if (rules::cosine_similarity(q, v) == target) return v;
    }
  }
  // No neighbour gave the target, so the calling test is marked failed and goes on with an empty
  // vector.
  ADD_FAILURE() << "no vector at cosine " << target;
  return {};
}

// Fills the database straight through the store and asks the tool for its JSON. Each test begins
// with the embedding server stopped, so searches go by words until the test sets a peer's
// endpoint.
class SearchTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    set_embed_endpoint(testing::stopped_embedder());
  }
  // The endpoint is set through a free function and is no member of the fixture, so it is put back
  // to the default rather than left for the next test.
  void TearDown() override { set_embed_endpoint(EmbedEndpoint{}); }

  // An ASSERT in these helpers ends the helper alone; the test records the failure and carries on.
  // Notes made without a date share one created_at, so tests that depend on age pass their own.
  void note(const std::string& id, const std::string& title, const std::string& summary,
            const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "", created_at, title, "Work", summary, "", {}, {}, {"t"}, 40).ok());
  }
  // Gives the note `id` a calendar event. Its projectId is the number the kelpwise_project_id
  // filter compares, separate from the project set with set_note_project; its address is one of
  // the texts the job filter reads.
  void event(const std::string& id, std::optional<std::int64_t> project_id, const std::string& address) {
    records::CalendarEvent e;
    e.id = "ev-" + id;
    e.title = "Job " + id;
    e.start = "2026-01-01";
    e.end = "2026-01-01";
    e.projectId = project_id;
    e.address = address;
    ASSERT_TRUE(store::set_note_calendar_json(*db, id, records::write_calendar_event_json(e)).ok());
  }
  // Without an embedding the node can be found by its words alone. The brain is stored at its
  // first node and reused for later ones, with its id doubling as its name.
  void node(const std::string& brain, const std::string& id, const std::string& label,
            std::optional<std::string> ref = std::nullopt, std::optional<std::vector<float>> embedding = std::nullopt) {
    // Nodes belong to a stored brain, as every index and import makes them.
    if (auto row = brains::get_brain_row(*db, brain); row.ok() && !*row) {
      ASSERT_TRUE(brains::insert_brain(*db, brain, brain, "repo", folder.string(), "ready").ok());
    }
    records::BrainNode n;
    n.id = id;
    n.label = label;
    n.kind = "file";
    n.refId = std::move(ref);
    ASSERT_TRUE(brains::insert_brain_nodes(*db, brain, {{n, std::move(embedding)}}).ok());
  }
  json search(const json& args) { return answer("vorda_search", args); }
  // Keeps the order of the answer. "notes" picks the note rows; any other value picks the rows of
  // every brain except the notes, not just those of the brain named.
  static std::vector<std::string> ids(const json& a, const std::string& brain = "notes") {
    std::vector<std::string> out;
    for (const auto& r : a["results"])
      if ((brain == "notes") == (r["brain"] == "notes")) out.push_back(r["id"]);
    return out;
  }
};

// There are 60 matching rows of each kind, more than the cap of 50, so the cap and not the supply
// decides each count. Limit 51 gives 50 notes and 50 nodes, 100 rows in all.
TEST_F(SearchTest, LimitCapsNoteRowsAndNodeRowsSeparately) {
  for (int i = 0; i < 60; ++i) {
    note(fmt::format("n{:02}", i), "Roof " + std::to_string(i), "s");
    node("repo::a", fmt::format("f{:02}", i), "roof.cpp");
  }
  struct Case {
    json limit;
    std::size_t rows;
  } cases[] = {{nullptr, 10}, {0, 1}, {7, 7}, {50, 50}, {51, 50}, {1000, 50}};
  for (const auto& c : cases) {
    json args{{"query", "roof"}};
    // A null case leaves the argument out, which shows the default of 10.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    json a = search(args);
    EXPECT_EQ(ids(a).size(), c.rows) << c.limit;
    EXPECT_EQ(ids(a, "repo::a").size(), c.rows) << c.limit;
    EXPECT_EQ(a["results"].size(), 2 * c.rows);
  }
  // Zero is raised to 1, but a negative limit is refused as invalid parameters.
  EXPECT_EQ(call("vorda_search", {{"query", "x"}, {"limit", -1}})["code"], -32602);
}

// A blank brain means every scope, and spaces around an id are dropped. Case counts: " notes " is
// the user's notes, while "Notes" is the stored brain of that id.
TEST_F(SearchTest, BrainScopes) {
  note("n1", "Roof quote", "s");
  node("repo::a", "f1", "Roof.cpp");
  node("repo::b", "f2", "roofing.h");
  node("Notes", "f3", "roof notes");
  struct Case {
    json brain;
    std::vector<std::string> notes, nodes;
  } cases[] = {
      {nullptr, {"n1"}, {"f1", "f2", "f3"}},
      {"   ", {"n1"}, {"f1", "f2", "f3"}},
      {" notes ", {"n1"}, {}},
      {"Notes", {}, {"f3"}},
      {" repo::b ", {}, {"f2"}},
  };
  for (const auto& c : cases) {
    json args{{"query", "roof"}};
    if (!c.brain.is_null()) args["brain"] = c.brain;
    json a = search(args);
    EXPECT_EQ(ids(a), c.notes) << c.brain;
    std::vector<std::string> got_nodes;
    for (const auto& r : a["results"])
      if (r["brain"] != "notes") got_nodes.push_back(r["id"]);
    // Sorted because the order of nodes from different brains is not what this test checks.
    std::sort(got_nodes.begin(), got_nodes.end());
    EXPECT_EQ(got_nodes, c.nodes) << c.brain;
  }
}

TEST_F(SearchTest, RowsWithoutTheEmbeddingServer) {
  note("n1", "Roof quote", "Call the roofer about the quote.");
  ASSERT_TRUE(store::set_note_project(*db, "n1", "proj::x").ok());
  // The label lacks the word, so this node is found through its path, whatever the case.
  node("repo::a", "src/other.cpp", "other.cpp", "src/ROOF/other.cpp");
  node("repo::a", "src/roof.cpp", "roof.cpp", "src/roof.cpp", axis_vector(0));
  node("repo::a", "src/near.cpp", "near.cpp", std::nullopt, axis_vector(0));  // no vector to compare with

  // The raw text is kept because parsed JSON compares 1 and 1.0 as equal; the check at the end
  // needs the written form.
  const std::string text = text_of("vorda_search", {{"query", " Roof "}});
  json a = json::parse(text);
  // The query comes back as it was sent, spaces included, though they do not hinder the match.
  EXPECT_EQ(a["query"], " Roof ");
  ASSERT_EQ(a["results"].size(), 3u) << text;
  // The whole row is compared, so an added, missing or renamed key fails too.
  EXPECT_EQ(a["results"][0], (json{{"brain", "notes"},
                                   {"category", "Work"},
                                   {"created_at", "2026-01-01T00:00:00+00:00"},
                                   {"id", "n1"},
                                   {"project_id", "proj::x"},
                                   {"summary", "Call the roofer about the quote."},
                                   {"tags", {"t"}},
                                   {"title", "Roof quote"}}));
  EXPECT_EQ(a["results"][1]["id"], "src/other.cpp");
  EXPECT_EQ(a["results"][2], (json{{"brain", "repo::a"},
                                   {"group", nullptr},
                                   {"id", "src/roof.cpp"},
                                   {"kind", "file"},
                                   {"label", "roof.cpp"},
                                   {"refId", "src/roof.cpp"},
                                   {"score", 1.0},
                                   {"summary", nullptr}}));
  EXPECT_NE(text.find("\"score\": 1.0"), std::string::npos);
}

TEST_F(SearchTest, MeaningTopsUpWordHitsOnceEach) {
  LoopbackEmbedder peer(axis_vector(0));
  set_embed_endpoint(peer.endpoint());
  note("words", "Roof quote", "s", "2026-01-02T00:00:00+00:00");
  note("both", "Roof repair", "s", "2026-01-01T00:00:00+00:00");
  // The newest note, but without the word: it must still come after both word hits.
  note("meaning", "Gutters", "s", "2026-01-03T00:00:00+00:00");
  note("far", "Garden", "s");
  ASSERT_TRUE(store::set_note_embedding(*db, "both", axis_vector(0)).ok());
  ASSERT_TRUE(store::set_note_embedding(*db, "meaning", axis_vector(0, 0.5f)).ok());
  ASSERT_TRUE(store::set_note_embedding(*db, "far", axis_vector(2)).ok());

  // Two word hits leave one place of the three. "both" also matches by meaning and must not take
  // that place a second time; "far" lies on another axis, at cosine 0.
  json a = search({{"query", "roof"}, {"limit", 3}, {"brain", "notes"}});
  auto bodies = peer.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // One search asks the server once, with the "search_query: " prefix before the text.
  EXPECT_EQ(bodies[0], json::parse(R"({"input":["search_query: roof"]})"));
  std::vector<std::string> got = ids(a);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2), (std::set<std::string>{"words", "both"}));
  EXPECT_EQ(got[2], "meaning");

  // Enough word hits: no question by meaning.
  a = search({{"query", "roof"}, {"limit", 2}});
  EXPECT_EQ(ids(a).size(), 2u);
  EXPECT_EQ(ids(a)[0] == "meaning" || ids(a)[1] == "meaning", false);
}

// The peer's query vector is axis 0, so each node's score is its cosine with that axis. 0.45 is
// let in and 0.449 is not.
TEST_F(SearchTest, NodeMeaningScoresAndTheThreshold) {
  LoopbackEmbedder peer(axis_vector(0));
  set_embed_endpoint(peer.endpoint());
  node("repo::a", "at", "a.cpp", std::nullopt, at_cosine(0.45f));
  node("repo::a", "below", "b.cpp", std::nullopt, at_cosine(0.449f));
  node("repo::a", "close", "c.cpp", std::nullopt, at_cosine(0.83456f));
  // It points the same way as the query but has two dimensions instead of kEmbeddingDims, so it is
  // not compared.
  node("repo::a", "short", "d.cpp", std::nullopt, std::vector<float>{1.0f, 0.0f});
  // A vector of length zero has no direction and must not turn up as a hit.
  node("repo::a", "zero", "e.cpp", std::nullopt, std::vector<float>(kEmbeddingDims, 0.0f));
  // Its vector is at cosine 0 with the query; the word in its label, in another case, brings it
  // in, ahead of the hits by meaning.
  node("repo::a", "named", "QUERY.md", std::nullopt, axis_vector(5));
  const std::string text = text_of("vorda_search", {{"query", "query"}, {"brain", "repo::a"}});
  json a = json::parse(text);
  EXPECT_EQ(ids(a, "repo::a"), (std::vector<std::string>{"named", "close", "at"}));
  EXPECT_NE(text.find("\"score\": 0.835"), std::string::npos) << text;
  // The comma shows that the number ends there, with no tail of float digits such as 0.449999988.
  EXPECT_NE(text.find("\"score\": 0.45,"), std::string::npos) << text;
  EXPECT_EQ(score_to_three_decimals(0.83456f), 0.835);
  EXPECT_EQ(score_to_three_decimals(0.0005f), 0.001);
}

TEST_F(SearchTest, ProjectAndJobFilters) {
  auto project = taskstore::insert_project(*db, "Harbour", {"hb"}, "mine");
  ASSERT_TRUE(project.ok());
  note("a", "Roof A", "s");
  note("b", "Roof B", "s");
  note("c", "Roof C", "s");
  // This note has no event and no project; the job filter can reach it through its title alone.
  note("d", "Roof D harbour", "s");
  event("a", 42, "12 Harbour Road");
  event("b", std::nullopt, "12 Harbour Road");
  event("c", 43, "Main Street");
  ASSERT_TRUE(store::set_note_project(*db, "a", project->id).ok());
  ASSERT_TRUE(store::set_note_project(*db, "c", project->id).ok());

  // Query and scope are fixed, so the differences between the sets below come from the filters.
  auto found = [&](json args) {
    args["query"] = "roof";
    args["brain"] = "notes";
    auto v = ids(search(args));
    return std::set<std::string>(v.begin(), v.end());
  };
  EXPECT_EQ(found({{"kelpwise_project_id", 42}}), (std::set<std::string>{"a"}));
  EXPECT_EQ(found({{"kelpwiseProjectId", 43}}), (std::set<std::string>{"c"}));
  // The job is trimmed and compared without case: "a" and "b" match by address, "d" by title.
  EXPECT_EQ(found({{"job", " HARBOUR "}}), (std::set<std::string>{"a", "b", "d"}));
  // "harb" occurs in "12 Harbour Road" but "rd" does not, and a part that matches is not enough.
  EXPECT_EQ(found({{"job", "harb rd"}}), (std::set<std::string>{}));
  EXPECT_EQ(found({{"job", "  "}}), (std::set<std::string>{"a", "b", "c", "d"}));
  // "HB" resolves through the project's alias. "d" stays out: a title that mentions the harbour
  // does not make it part of the project.
  EXPECT_EQ(found({{"project", "HB"}}), (std::set<std::string>{"a", "c"}));
  // Filters narrow each other: {a, c} by project, {a, b, d} by job and {a} by number leave "a".
  EXPECT_EQ(found({{"project", "harbour"}, {"job", "harbour"}, {"kelpwise_project_id", 42}}),
            (std::set<std::string>{"a"}));

  // An empty query lists the newest notes, filtered by job too.
  EXPECT_EQ(ids(search({{"query", ""}, {"job", "main street"}})), (std::vector<std::string>{"c"}));
  EXPECT_EQ(search(json::object())["query"], "");

  // A project that does not resolve fails every scope, before any node is loaded.
  for (const char* brain : {"notes", "repo::a", ""}) {
    // "repo::a" is not stored in this test, yet the answer names the project: the project is
    // resolved before the brain is looked up.
    EXPECT_EQ(answer("vorda_search", {{"query", "roof"}, {"brain", brain}, {"project", "Nope"}}, true),
              (json{{"error", "unknown project 'Nope'; known projects: Harbour"}}));
  }
}

// One value that is no vector (TEXT written by another program, a damaged file) is no vector
// to every reader: the notes and nodes with vectors still come by meaning.
TEST_F(SearchTest, AValueThatIsNoVectorLeavesTheOtherResultsWhole) {
  LoopbackEmbedder peer(axis_vector(0));
  set_embed_endpoint(peer.endpoint());
  note("near", "Gutters", "s", "2026-01-01T00:00:00+00:00");
  note("far", "Garden", "s", "2026-01-02T00:00:00+00:00");
  note("text", "Fence", "s", "2026-01-03T00:00:00+00:00");
  ASSERT_TRUE(store::set_note_embedding(*db, "near", axis_vector(0)).ok());
  ASSERT_TRUE(store::set_note_embedding(*db, "far", at_cosine(0.5f)).ok());
  node("repo::a", "node-near", "gutter.cpp", std::nullopt, axis_vector(0));
  // This node starts with a good vector, so the second search also shows that a vector kept from
  // the first is not used once the row has changed.
  node("repo::a", "node-text", "fence.cpp", std::nullopt, axis_vector(0));
  json before = search({{"query", "leaks"}});  // the vectors kept from here on
  sql("UPDATE notes SET embedding='not a vector' WHERE id='text';"
      "UPDATE brain_nodes SET embedding='not a vector' WHERE id='node-text'");
  json after = search({{"query", "leaks"}});
  // "leaks" is in no title, so both come by meaning, at cosine 1 and 0.5; the closer one leads
  // although it is older.
  EXPECT_EQ(ids(after), (std::vector<std::string>{"near", "far"})) << after.dump();
  EXPECT_EQ(ids(after, "repo::a"), (std::vector<std::string>{"node-near"})) << after.dump();
  EXPECT_EQ(ids(before, "repo::a"), (std::vector<std::string>{"node-near", "node-text"})) << before.dump();
}

// While the embedding server is away, each search answers from its words as before and the log
// says why once; when a vector comes again, the state closes with its count.
TEST_F(SearchTest, AnUnreachableEmbeddingServerIsLoggedOncePerState) {
  note("n1", "Roof quote", "s");
  // SetUp's endpoint is remembered both for its port in the expected warning and to go back to it
  // later.
  const EmbedEndpoint stopped = embed_endpoint();
  const std::string warning = fmt::format(
      "no embedding, searches go on by their words alone: embed server unreachable: error sending request for url "
      "(http://127.0.0.1:{}/v1/embeddings): Couldn't connect to server",
      stopped.port);
  LoopbackEmbedder peer(axis_vector(0));
  set_embed_endpoint(peer.endpoint());
  EXPECT_EQ(ids(search({{"query", "roof"}})), (std::vector<std::string>{"n1"}));  // no state open
  vorda::testing::LogCapture log("mcp");
  // Whole lines are compared, so the plain warning is not counted again inside its "(repeated 3
  // times)" form.
  auto lines = [&](const std::string& text) {  // records of exactly `text`
    const auto all = log.lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line == text + "\n"; });
  };
  set_embed_endpoint(stopped);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ids(search({{"query", "roof"}})), (std::vector<std::string>{"n1"}));
  EXPECT_EQ(lines(warning), 1);
  // The count is not written while the server is still away; it comes with the first vector after
  // that.
  EXPECT_EQ(lines(warning + " (repeated 3 times)"), 0);

  set_embed_endpoint(peer.endpoint());
  EXPECT_EQ(ids(search({{"query", "roof"}})), (std::vector<std::string>{"n1"}));
  // The count covers all three failed searches, including the one that wrote the first warning.
  EXPECT_EQ(lines(warning + " (repeated 3 times)"), 1);

  set_embed_endpoint(stopped);
  EXPECT_EQ(ids(search({{"query", "roof"}})), (std::vector<std::string>{"n1"}));
  // A new outage opens a new state and warns again: one line from each outage makes two.
  EXPECT_EQ(lines(warning), 2);
}

}  // namespace
}  // namespace vorda::mcp
