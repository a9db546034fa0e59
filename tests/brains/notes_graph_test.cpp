/*
 * Checks the two graphs built from stored notes, a flat list of nodes and links and a nested tree,
 * against rows written into a real database file. Tests insert notes with add_note, set mind maps
 * through SQL, and compare ids, labels, order and links with literal values. The tree is also
 * serialized and compared with knowledge_graph_text, which must give the same text. SetUp gives
 * each test its own database, and the rows must be in place before a graph is built.
 */
#include "brains/notes_graph.h"

#include <gtest/gtest.h>

#include "brains/note_links.h"
#include "brains/notes_fixture.h"
#include "json/record.h"

namespace {

namespace br = vorda::brains;
namespace st = vorda::store;
using vorda::records::BrainNode;
using vorda::records::GraphNode;
using vorda::records::NoteLink;
using vorda::testing::add_note;
using vorda::testing::exec_sql;

// Two top-level ideas, the first with two children. The empty label and the label of two spaces
// matter: the flat graph keeps them as written, while the tree shows "Idea" for both.
const char* const kTwoIdeas =
    R"([{"label":"First","children":[{"label":"","children":[]},{"label":"B","children":[]}]},)"
    R"({"label":"  ","children":[]}])";

class NotesGraphTest : public ::testing::Test {
 protected:
  // fresh_db may return null after a failure; the fatal assertion here then keeps gtest from
  // running the test body, which dereferences db unchecked.
  void SetUp() override {
    db = vorda::testing::fresh_db("notesgraph");
    ASSERT_TRUE(db);
  }
  // Both arguments are pasted between single quotes, so neither may contain one. The confidence
  // becomes 70 whatever the JSON holds.
  void mind_map(const std::string& id, const std::string& json) {
    exec_sql(*db, "UPDATE notes SET mind_map_json='" + json + "', mind_map_confidence=70 WHERE id='" + id + "'");
  }
  std::shared_ptr<st::Db> db;
};

TEST_F(NotesGraphTest, TheNotesBrainHoldsReadyNotesTheirIdeasAndTheirLinks) {
  add_note(*db, {.id = "abc", .title = "", .summary = std::string(150, 's'), .created_at = "2026-01-02T00:00:00+00:00",
                 .category = "Work", .tags_json = R"(["t"])"});
  mind_map("abc", kTwoIdeas);
  add_note(*db, {.id = "old", .title = "Old", .created_at = "2026-01-01T00:00:00+00:00"});
  mind_map("old", "not json");
  add_note(*db, {.id = "board::x", .title = "Board", .created_at = "2026-01-03T00:00:00+00:00"});
  // Three rows that must stay out: a live-digest id although its status is ready, a pending note
  // and a trashed one.
  add_note(*db, {.id = "s::live-digest"});
  add_note(*db, {.id = "wip", .status = "pending"});
  add_note(*db, {.id = "binned", .trashed = 1});
  // Stored from old to abc, yet expected below as note::abc to note::old.
  ASSERT_TRUE(br::upsert_note_link(*db, "old", "abc", "related", 0.8).ok());

  auto g = br::notes_brain_graph(*db);
  ASSERT_TRUE(g.ok()) << g.error();
  std::vector<std::string> ids;
  for (const auto& n : g->nodes) ids.push_back(n.id);
  // Newest note first, each followed by its ideas depth first. Positions count from zero, so 0.1
  // is the second child of the first idea.
  EXPECT_EQ(ids, (std::vector<std::string>{"note::board::x", "note::abc", "idea::abc::0", "idea::abc::0.0",
                                           "idea::abc::0.1", "idea::abc::1", "note::old"}));
  EXPECT_EQ(g->nodes[1], (BrainNode{"note::abc", "", "note", "abc", std::string(140, 's'), {"t"}, "Work", 70}));
  // An idea takes its note's category as its group but has no confidence of its own.
  EXPECT_EQ(g->nodes[3], (BrainNode{"idea::abc::0.0", "", "idea", {}, {}, {}, "Work", {}}));
  EXPECT_EQ(g->nodes[5].label, "  ");
  // A mind map that is not JSON gives no ideas and no error; the note itself stays.
  EXPECT_EQ(g->nodes[6], (BrainNode{"note::old", "Old", "note", "old", {}, {}, {}, 70}));
  EXPECT_EQ(g->links, (std::vector<NoteLink>{{"note::abc", "idea::abc::0", "idea", 0.3},
                                             {"idea::abc::0", "idea::abc::0.0", "idea", 0.3},
                                             {"idea::abc::0", "idea::abc::0.1", "idea", 0.3},
                                             {"note::abc", "idea::abc::1", "idea", 0.3},
                                             {"note::abc", "note::old", "related", 0.8}}));
  auto count = br::count_ready_notes(*db);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 3);
}

TEST_F(NotesGraphTest, TheKnowledgeGraphIsATreeOfTheListedReadyNotes) {
  add_note(*db, {.id = "abc", .title = "", .summary = "sum", .created_at = "2026-01-02T00:00:00+00:00",
                 .tags_json = R"(["t"])"});
  mind_map("abc", kTwoIdeas);
  add_note(*db, {.id = "plain", .title = "Plain", .summary = std::string(100, 'x'),
                 .created_at = "2026-01-01T00:00:00+00:00"});
  add_note(*db, {.id = "blank", .title = "Blank", .summary = "   ", .created_at = "2026-01-01T00:00:00+00:00"});
  // Unlike the flat graph, the tree leaves out this board note, so three children remain: abc,
  // plain and blank.
  add_note(*db, {.id = "board::x", .title = "Board"});
  add_note(*db, {.id = "wip", .status = "pending"});

  auto root = br::get_knowledge_graph(*db);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->id, "root");
  EXPECT_EQ(root->label, "vorda");
  EXPECT_EQ(root->summary, std::optional<std::string>("Your organized ideas"));
  ASSERT_EQ(root->children.size(), 3u);
  const GraphNode& abc = root->children[0];
  EXPECT_EQ(abc.id, "note::abc");
  EXPECT_EQ(abc.label, "Untitled note");
  EXPECT_EQ(abc.confidence, std::optional<std::int64_t>(70));
  ASSERT_EQ(abc.children.size(), 2u);
  EXPECT_EQ(abc.children[0].id, "abc::mm0");
  EXPECT_EQ(abc.children[0].children[0].id, "abc::mm0.0");
  EXPECT_EQ(abc.children[0].children[0].label, "Idea");
  EXPECT_EQ(abc.children[0].children[1].id, "abc::mm0.1");
  EXPECT_EQ(abc.children[1].id, "abc::mm1");
  EXPECT_EQ(abc.children[1].label, "Idea");
  EXPECT_EQ(abc.children[1].confidence, std::nullopt);

  // plain and blank have the same created_at, so they are found by id and not by position.
  const auto& plain = std::find_if(root->children.begin(), root->children.end(),
                                   [](const GraphNode& n) { return n.id == "note::plain"; });
  ASSERT_NE(plain, root->children.end());
  // With no mind map, the summary becomes the one child: its label is cut to 80 of the 100
  // characters, its summary is whole.
  ASSERT_EQ(plain->children.size(), 1u);
  EXPECT_EQ(plain->children[0].id, "plain::summary");
  EXPECT_EQ(plain->children[0].label, std::string(80, 'x'));
  EXPECT_EQ(plain->children[0].summary, std::optional<std::string>(std::string(100, 'x')));
  const auto& blank = std::find_if(root->children.begin(), root->children.end(),
                                   [](const GraphNode& n) { return n.id == "note::blank"; });
  ASSERT_NE(blank, root->children.end());
  EXPECT_TRUE(blank->children.empty());
  // The text the page gets, written a note at a time, is the tree's own, byte for byte.
  EXPECT_EQ(br::knowledge_graph_text(*db).value_or("failed"), vorda::json::to_text(*root));
}

TEST_F(NotesGraphTest, WithNoReadyNotesBothGraphsAreEmpty) {
  add_note(*db, {.id = "wip", .status = "pending"});
  auto g = br::notes_brain_graph(*db);
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(g->nodes.empty());
  EXPECT_TRUE(g->links.empty());
  auto root = br::get_knowledge_graph(*db);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(vorda::json::to_text(*root),
            R"({"id":"root","label":"vorda","kind":"root","note_id":null,"confidence":null,)"
            R"("summary":"Your organized ideas","tags":[],"children":[]})");
  // "failed" can't equal the tree's text, so an error result fails the comparison.
  EXPECT_EQ(br::knowledge_graph_text(*db).value_or("failed"), vorda::json::to_text(*root));
}

}  // namespace
