// The note library commands: lists, one note, trash, pins, tags, deleting, cloud notes.
#include "notes_fixture.h"

namespace {

using namespace vorda::testing::notecmds;

class NoteLibrary : public NoteCommandsTest {};

std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n["id"]);
  return out;
}

TEST_F(NoteLibrary, TagsTrashPinsAndDeleting) {
  add_note("a", "Alpha", "first", "t", "2026-01-01T00:00:00+00:00");
  add_note("b", "Beta", "second", "t", "2026-01-02T00:00:00+00:00");

  json tagged = success("set_note_tags", {{"id", "a"}, {"tags", {" Work ", "", "WORK", "ideas"}}});
  EXPECT_EQ(tagged["tags"], json({"work", "work", "ideas"}));
  EXPECT_EQ(failure("set_note_tags", {{"id", "a"}, {"tags", "work"}}).find("invalid args `tags` for command `set_note_tags`"),
            0u);

  EXPECT_EQ(ids(success("list_notes", json::object())), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(success("set_note_pinned", {{"id", "a"}, {"pinned", true}})["pinned"]);
  EXPECT_EQ(ids(success("list_notes", json::object())), (std::vector<std::string>{"a", "b"}));

  json trashed = success("set_note_trashed", {{"id", "b"}, {"trashed", true}});
  EXPECT_EQ(trashed["status_message"], "Trashed");
  EXPECT_EQ(ids(success("list_notes", json::object())), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(success("list_trashed_notes", json::object())), (std::vector<std::string>{"b"}));
  EXPECT_EQ(success("note_exists", {{"id", "b"}}), json(true));
  EXPECT_EQ(success("note_exists", {{"id", "zzz"}}), json(false));
  EXPECT_EQ(success("set_note_trashed", {{"id", "b"}, {"trashed", false}})["status_message"], "Restored");
  EXPECT_EQ(ids(success("list_trashed_notes", json::object())), std::vector<std::string>{});

  for (const char* cmd : {"get_note", "set_note_trashed", "set_note_pinned", "set_note_tags"}) {
    json args = {{"id", "zzz"}, {"trashed", true}, {"pinned", true}, {"tags", json::array()}};
    EXPECT_EQ(failure(cmd, args), "Note not found.") << cmd;
  }
  EXPECT_EQ(success("delete_note_forever", {{"id", "zzz"}}), json(nullptr));
  EXPECT_EQ(success("delete_note_forever", {{"id", "a"}}), json(nullptr));
  EXPECT_EQ(success("note_exists", {{"id", "a"}}), json(false));
  EXPECT_TRUE(events->events().empty());
}

json cloud_note(const std::string& id, const std::string& status) {
  return {{"id", id},           {"title", "Cloud " + id},
          {"created_at", "2026-02-01T00:00:00+00:00"},
          {"status", status},   {"status_message", ""},
          {"duration_secs", 0}, {"transcript", "cloud words"},
          {"summary", "cloud"}, {"action_items", json::array()},
          {"mind_map", json::array()},
          {"audio_path", ""},   {"category", "Work"},
          {"session_id", ""},   {"pinned", false},
          {"trashed", false},   {"tags", json::array()},
          {"mind_map_confidence", 0}};
}

TEST_F(NoteLibrary, CloudNotes) {
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"", "ready"}, {"filed", "ready"}, {"filing", "summarizing"}, {"recorded", "pending"}};
  int k = 0;
  for (const auto& [given, stored] : statuses) {
    const std::string id = "c" + std::to_string(k++);
    EXPECT_EQ(success("insert_note_from_cloud", {{"note", cloud_note(id, given)}}), json(true));
    EXPECT_EQ(note(id).status, stored) << given;
  }
  EXPECT_EQ(success("insert_note_from_cloud", {{"note", cloud_note("c0", "filed")}}), json(false));
  EXPECT_EQ(success("fill_note_from_cloud", {{"note", cloud_note("fresh", "filed")}}), json(true));
  EXPECT_EQ(note("fresh").title, "Cloud fresh");

  add_note("rec", "Recorded here", "local", "");
  sql("UPDATE notes SET audio_path = ?1 WHERE id = 'rec'", std::string("/x/rec.wav"));
  const auto before = note("rec");
  json rich = cloud_note("rec", "filed");
  rich["transcript"] = std::string(500, 'w');
  EXPECT_EQ(success("fill_note_from_cloud", {{"note", rich}}), json(false));
  EXPECT_EQ(note("rec"), before);
  EXPECT_EQ(failure("insert_note_from_cloud", {{"note", {{"id", "x"}}}}).find("invalid args `note`"), 0u);
}

}  // namespace
