// vorda_save_note, vorda_trash_note, vorda_set_note_pinned, vorda_update_note_tags on a real
// database, with the embedding server on loopback or stopped.
#include <regex>

#include "embed_peer.h"
#include "records/nested.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "taskstore/projects.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;
using testing::LoopbackEmbedder;

// Fixture for the writing tests. Its helpers query the database directly, so a test compares what
// a tool answered with what was really stored.
class NoteWritingTest : public ToolTest {
 protected:
  // This override replaces the base SetUp, so the base one has to be called by hand. Afterwards
  // each test starts with a stopped embedding server, and a test that wants vectors sets its own
  // endpoint.
  void SetUp() override {
    ToolTest::SetUp();
    set_embed_endpoint(testing::stopped_embedder());
  }
  // A test may have pointed the endpoint at a LoopbackEmbedder local to its body, which is gone by
  // now. Putting back a default endpoint keeps that one from staying set.
  void TearDown() override { set_embed_endpoint(EmbedEndpoint{}); }

  // Counts every row, trashed notes included, so zero means that nothing at all was inserted.
  std::int64_t note_count() {
    return db->run([](store::Conn& c) -> Result<std::int64_t> { return c.query_int("SELECT COUNT(*) FROM notes"); })
        .value();
  }
  // A NULL embedding has a NULL length; COALESCE turns that into 0, which the tests read as "saved
  // without a vector".
  std::int64_t embedding_bytes(const std::string& id) {
    return db
        ->run([&](store::Conn& c) -> Result<std::int64_t> {
          return c.query_int("SELECT COALESCE(length(embedding), 0) FROM notes WHERE id=?1", id);
        })
        .value();
  }
  // The column is joined into the SQL text, so callers can pass an expression as well as a name:
  // "trashed || ''" turns the integer into text for r.text(0). The id is bound as a parameter.
  std::string row_text(const std::string& column, const std::string& id) {
    return db
        ->run([&](store::Conn& c) -> Result<std::string> {
          return c.query_row("SELECT " + column + " FROM notes WHERE id=?1",
                             [](const store::Row& r) { return r.text(0); }, id);
        })
        .value();
  }
  std::string scalar(const std::string& query) {
    return db
        ->run([&](store::Conn& c) -> Result<std::string> {
          return c.query_row(query, [](const store::Row& r) { return r.text(0); });
        })
        .value();
  }
  // Gives the editing tests a known start: one tag, "old", no session and an empty mind map.
  void stored_note(const std::string& id) {
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "", "2026-01-01T00:00:00+00:00", "Title " + id, "Work", "sum",
                                         "talk", {}, {}, {"old"}, 50)
                    .ok());
  }
};

TEST_F(NoteWritingTest, SavesATrimmedNoteReadyAtOnce) {
  // The title comes back trimmed. Of the three tags the blank one is dropped and the others are
  // trimmed and lowercased, giving roofing and urgent.
  json a = answer("vorda_save_note", {{"title", "  Roof Quote "}, {"summary", ""}, {"tags", {" Roofing", "", "URGENT"}}});
  ASSERT_TRUE(a.contains("id")) << a.dump();
  const std::string id = a["id"];
  // The id is "mcp::", the slug of the title, a dash and eight hex digits. The digits are not
  // known beforehand, so the test matches a pattern and uses the returned id from here on.
  EXPECT_TRUE(std::regex_match(id, std::regex("^mcp::roof-quote-[0-9a-f]{8}$"))) << id;
  EXPECT_EQ(a, (json{{"id", id}, {"project_id", ""}, {"saved", true}, {"title", "Roof Quote"}}));

  auto note = store::get_note(*db, id);
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(note->title, "Roof Quote");
  EXPECT_EQ(note->category, "From AI");
  EXPECT_EQ(note->status, "ready");
  // The message repeats the confidence stored in mind_map_confidence, so the two have to change
  // together.
  EXPECT_EQ(note->status_message, "Organized \u00b7 mind map 30%");
  EXPECT_EQ(note->mind_map_confidence, 30);
  EXPECT_EQ(note->tags, (std::vector<std::string>{"roofing", "urgent"}));
  EXPECT_EQ(note->summary, "");
  EXPECT_EQ(note->transcript, "");
  EXPECT_EQ(note->session_id, "");
  EXPECT_FALSE(note->pinned);
  EXPECT_FALSE(note->trashed);
  // With no map supplied, the note gets a single root named after the trimmed title, without
  // children.
  EXPECT_EQ(note->mind_map, (records::MindMap{records::MindMapNode{"Roof Quote", {}}}));
  // Stopped embedding server: saved all the same, without a vector.
  EXPECT_EQ(embedding_bytes(id), 0);
  // Found by its words at once.
  EXPECT_EQ(scalar("SELECT title FROM notes_fts WHERE notes_fts MATCH '\"roof\"'"), "Roof Quote");
}

TEST_F(NoteWritingTest, SummaryAloneGivesTheEmptySlugAndTheDefaultRoot) {
  // Accented letters and punctuation add nothing to the slug, so the id goes straight from "mcp::"
  // to the dash. The title itself keeps them and is only trimmed.
  json a = answer("vorda_save_note", {{"title", " \u00e9\u00e9 !? "}, {"summary", "  Call the roofer back.  "}});
  const std::string id = a["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("^mcp::-[0-9a-f]{8}$"))) << id;
  EXPECT_EQ(a["title"], "\u00e9\u00e9 !?");

  a = answer("vorda_save_note", {{"title", ""}, {"summary", "Call the roofer back."}});
  const std::string empty_id = a["id"];
  EXPECT_TRUE(std::regex_match(empty_id, std::regex("^mcp::-[0-9a-f]{8}$"))) << empty_id;
  EXPECT_EQ(a["title"], "");
  auto note = store::get_note(*db, empty_id);
  ASSERT_TRUE(note.ok());
  // An empty title can't name the root, so a fixed label takes its place.
  EXPECT_EQ(note->mind_map, (records::MindMap{records::MindMapNode{"Saved note", {}}}));
  EXPECT_EQ(note->summary, "Call the roofer back.");
  // The summary is stored as the transcript too; in the test above, an empty summary left both
  // empty.
  EXPECT_EQ(note->transcript, "Call the roofer back.");
}

TEST_F(NoteWritingTest, RefusalsWriteNothing) {
  // One project has to exist so that the unknown-project message has a name to list.
  ASSERT_TRUE(taskstore::insert_project(*db, "Harbour", {}, "mine").ok());
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"title", " \t"}, {"summary", "\u3000 "}}, "title and summary are both empty"},
      {{{"title", "x"}, {"summary", "y"}, {"project", "Nowhere"}}, "unknown project 'Nowhere'; known projects: Harbour"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("vorda_save_note", c.args, true), (json{{"error", c.error}}));
  EXPECT_EQ(note_count(), 0);
  // Leaving summary out fails while the parameters are read, with a protocol error; an empty
  // summary gets past that point and is judged by the tool.
  EXPECT_EQ(call("vorda_save_note", {{"title", "x"}}),
            json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: missing field `summary`"})"));
}

TEST_F(NoteWritingTest, ProjectByAliasAndTagsCapped) {
  auto project = taskstore::insert_project(*db, "Harbour Road", {"HR"}, "mine");
  ASSERT_TRUE(project.ok());
  // Blank tags must be dropped before the cap of 16 is applied. Twenty usable tags follow the two
  // blanks, so t0 to t15 remain; if the blanks counted, the last one kept would be t13.
  json tags = json::array({"", "  "});
  for (int i = 0; i < 20; ++i) tags.push_back(" T" + std::to_string(i));
  // The alias was stored as "HR" and is found from " hr ", so the lookup trims and ignores case.
  json a = answer("vorda_save_note", {{"title", "Gutter"}, {"summary", "s"}, {"tags", tags}, {"project", " hr "}});
  EXPECT_EQ(a["project_id"], project->id);
  auto note = store::get_note(*db, a["id"]);
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->project_id, project->id);
  ASSERT_EQ(note->tags.size(), 16u);
  EXPECT_EQ(note->tags.front(), "t0");
  EXPECT_EQ(note->tags.back(), "t15");
}

TEST_F(NoteWritingTest, EmbedsTheNoteAsADocumentWhenTheServerListens) {
  LoopbackEmbedder peer(testing::axis_vector(3));
  // Replaces the stopped endpoint chosen in SetUp; it must happen before the save, which does the
  // embedding.
  set_embed_endpoint(peer.endpoint());
  json a = answer("vorda_save_note", {{"title", " Roof "}, {"summary", "Quote for the roof."}, {"tags", {"A", "b"}}});
  EXPECT_EQ(embedding_bytes(a["id"]), 3072);
  auto bodies = peer.bodies();
  // Saving one note sends exactly one request.
  ASSERT_EQ(bodies.size(), 1u);
  // The text to embed is the prefix, then title, category, tags joined by spaces, and summary,
  // each on its own line. It uses the cleaned values: " Roof " became Roof, and the tag A became
  // a.
  EXPECT_EQ(bodies[0], (json{{"input", {"search_document: Roof\nFrom AI\na b\nQuote for the roof."}}}));
}

TEST_F(NoteWritingTest, AFailedWriteLeavesNoNoteBehind) {
  ASSERT_TRUE(taskstore::insert_project(*db, "Harbour", {}, "mine").ok());
  // The project write fails after the note was inserted: the note goes with it.
  sql("CREATE TRIGGER no_projects BEFORE UPDATE OF project_id ON notes BEGIN SELECT RAISE(ABORT, 'project refused'); END");
  // The trigger fires only on an update of project_id, so the insert gets through first. In
  // SQLite, RAISE(ABORT) undoes just the failing statement, so the inserted note disappears only
  // if the save wraps both steps in one transaction.
  json a = answer("vorda_save_note", {{"title", "x"}, {"summary", "y"}, {"project", "harbour"}}, true);
  EXPECT_EQ(a, (json{{"error", "failed to save note: project refused"}}));
  EXPECT_EQ(note_count(), 0);
  // The full-text index must be rolled back too, or a search could find words of a note that
  // doesn't exist.
  EXPECT_EQ(scalar("SELECT COUNT(*) || '' FROM notes_fts"), "0");
}

TEST_F(NoteWritingTest, EditsOfAStoredNote) {
  stored_note("n1");
  EXPECT_EQ(answer("vorda_trash_note", {{"id", "n1"}, {"trashed", true}}),
            json::parse(R"({"id":"n1","trashed":true,"updated":true})"));
  // Trashing and restoring each write their own status message; restoring does not bring back an
  // earlier one.
  EXPECT_EQ(row_text("status_message", "n1"), "Trashed");
  EXPECT_EQ(answer("vorda_trash_note", {{"id", "n1"}, {"trashed", false}}),
            json::parse(R"({"id":"n1","trashed":false,"updated":true})"));
  EXPECT_EQ(row_text("status_message", "n1"), "Restored");
  EXPECT_EQ(row_text("trashed || ''", "n1"), "0");

  EXPECT_EQ(answer("vorda_set_note_pinned", {{"id", "n1"}, {"pinned", true}}),
            json::parse(R"({"id":"n1","pinned":true,"updated":true})"));
  EXPECT_EQ(row_text("pinned || ''", "n1"), "1");
  // Pinning again still finds the note.
  EXPECT_EQ(answer("vorda_set_note_pinned", {{"id", "n1"}, {"pinned", true}})["updated"], true);

  // One blank and twenty usable tags: roof comes first, then t0 to t14 fill the sixteen places, so
  // index 15 holds t14.
  json tags = json::array({"", " Roof "});
  for (int i = 0; i < 19; ++i) tags.push_back("T" + std::to_string(i));
  json a = answer("vorda_update_note_tags", {{"id", "n1"}, {"tags", tags}});
  ASSERT_EQ(a["tags"].size(), 16u);
  EXPECT_EQ(a["tags"][0], "roof");
  EXPECT_EQ(a["tags"][15], "t14");
  EXPECT_EQ(json::parse(row_text("tags_json", "n1")), a["tags"]);
  // An empty list is a valid replacement and clears the tags.
  EXPECT_EQ(answer("vorda_update_note_tags", {{"id", "n1"}, {"tags", json::array()}}),
            json::parse(R"({"id":"n1","tags":[],"updated":true})"));
  EXPECT_EQ(row_text("tags_json", "n1"), "[]");
}

TEST_F(NoteWritingTest, EditsOfAnUnknownIdAnswerNotFoundAndChangeNothing) {
  stored_note("n1");
  // Joins the columns the three tools write into one string, so a single comparison shows whether
  // any of them changed.
  const std::string before = row_text("trashed || pinned || tags_json || status_message", "n1");
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"vorda_trash_note", {{"id", "n1 "}, {"trashed", true}}},
           {"vorda_set_note_pinned", {{"id", "N1"}, {"pinned", true}}},
           {"vorda_update_note_tags", {{"id", "nope"}, {"tags", {"x"}}}},
       }) {
    // The ids differ from n1 by a trailing space, by case, or entirely. All three tools give the
    // same message, so ids are compared exactly.
    EXPECT_EQ(answer(tool, args, true), (json{{"error", "note not found: Note not found."}})) << tool;
  }
  EXPECT_EQ(row_text("trashed || pinned || tags_json || status_message", "n1"), before);
  EXPECT_EQ(note_count(), 1);
}

}  // namespace
}  // namespace vorda::mcp
