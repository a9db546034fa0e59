// The note library commands: lists, one note, trash, pins, tags, deleting, cloud notes.
#include <algorithm>

#include "notes_fixture.h"

namespace {

using namespace vorda::testing::notecmds;

// Calls the note library commands by name through the dispatcher and checks their JSON answers and
// what the database then holds. Each test has its own database from the fixture and puts notes in
// through the store with chosen creation times, since the list order depends on them. The success
// and failure helpers record a test failure when a command goes the other way. Steps inside a test
// build on the state left by earlier ones.
class NoteLibrary : public NoteCommandsTest {};

// Keeps the order of the list, so one comparison with a vector checks order and membership
// together. Each item must have a string id.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const auto& n : list) out.push_back(n["id"]);
  return out;
}

TEST_F(NoteLibrary, TagsTrashPinsAndDeleting) {
  add_note("a", "Alpha", "first", "t", "2026-01-01T00:00:00+00:00");
  add_note("b", "Beta", "second", "t", "2026-01-02T00:00:00+00:00");

  // Tags are trimmed and lowercased and the empty one is dropped, but repeats stay: the four given
  // become work, work and ideas.
  json tagged = success("set_note_tags", {{"id", "a"}, {"tags", {" Work ", "", "WORK", "ideas"}}});
  EXPECT_EQ(tagged["tags"], json({"work", "work", "ideas"}));
  EXPECT_EQ(failure("set_note_tags", {{"id", "a"}, {"tags", "work"}}).find("invalid args `tags` for command `set_note_tags`"),
            0u);

  EXPECT_EQ(ids(success("list_notes", json::object())), (std::vector<std::string>{"b", "a"}));
  // Note a is a day older than b, so only the pin can bring it to the front.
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
  // Deleting an unknown id succeeds with null, unlike the four commands above.
  EXPECT_EQ(success("delete_note_forever", {{"id", "zzz"}}), json(nullptr));
  EXPECT_EQ(success("delete_note_forever", {{"id", "a"}}), json(nullptr));
  EXPECT_EQ(success("note_exists", {{"id", "a"}}), json(false));
  EXPECT_TRUE(events->events().empty());
}

// A limit lists the first notes of the list and no others: the same items in the same order,
// written as the start of the whole list's answer. Without a limit, or with arguments that hold
// none, the answer is the whole list, byte for byte.
TEST_F(NoteLibrary, FirstNotesOfTheList) {
  // Two notes of the same time (the one stored first is listed first), a pinned and a trashed
  // note, and notes the list leaves out: a board's note and a live digest.
  add_note("old", "Old", "s", "t", "2026-01-01T00:00:00+00:00");
  add_note("twin-1", "Twin", "s", "t", "2026-01-03T00:00:00+00:00");
  add_note("twin-2", "Twin", "s", "t", "2026-01-03T00:00:00+00:00");
  add_note("new", "New", "s", "t", "2026-01-04T00:00:00+00:00");
  add_note("pinned", "Pinned", "s", "t", "2026-01-02T00:00:00+00:00");
  // This note and the two after it are newer than the note new, so if one leaked into the list it
  // would stand near the front and not at the end.
  add_note("gone", "Gone", "s", "t", "2026-01-05T00:00:00+00:00");
  add_note("board::inbox", "Board", "s", "t", "2026-01-06T00:00:00+00:00");
  add_note("s1::live-digest", "Digest", "s", "t", "2026-01-06T00:00:00+00:00");
  ASSERT_TRUE(success("set_note_pinned", {{"id", "pinned"}, {"pinned", true}})["pinned"]);
  ASSERT_TRUE(success("set_note_trashed", {{"id", "gone"}, {"trashed", true}})["trashed"]);

  const commands::Answer whole = invoke("list_notes", json::object());
  ASSERT_TRUE(whole.ok) << whole.error;
  const std::vector<std::string> all = ids(json::parse(whole.json));
  ASSERT_EQ(all, (std::vector<std::string>{"pinned", "new", "twin-1", "twin-2", "old"}));

  // None of these holds a usable limit: no object at all, a null value, or a key whose capital
  // letter keeps it from matching.
  for (const json& args : {json(nullptr), json::array({3}), json("3"), json{{"limit", nullptr}}, json{{"Limit", 3}}}) {
    const commands::Answer a = invoke("list_notes", args);
    EXPECT_TRUE(a.ok) << args.dump() << ": " << a.error;
    EXPECT_EQ(a.json, whole.json) << args.dump();
  }

  for (std::size_t limit : {0u, 1u, 3u, 5u, 6u, 1000u}) {
    const commands::Answer a = invoke("list_notes", {{"limit", limit}});
    ASSERT_TRUE(a.ok) << limit << ": " << a.error;
    const std::size_t n = std::min(limit, all.size());
    EXPECT_EQ(ids(json::parse(a.json)), std::vector<std::string>(all.begin(), all.begin() + n)) << limit;
    // The same bytes: the answer without its closing bracket starts the whole answer, and the
    // whole answer goes on there with its next item or ends.
    const std::string head = a.json.substr(0, a.json.size() - 1);
    // With limit 0 the answer is [] and the head is [, which the whole list follows with {. With
    // limit 3 the head ends after the third item and a comma follows; from 5 on, the closing
    // bracket does.
    ASSERT_EQ(whole.json.compare(0, head.size(), head), 0) << limit << ": " << a.json;
    EXPECT_EQ(whole.json[head.size()], n == all.size() ? ']' : (n == 0 ? '{' : ',')) << limit;
  }

  // The last value is 2 to the power 32, one more than an unsigned 32-bit number holds. It is
  // refused and not wrapped round to 0, which would list nothing.
  for (const json& limit : {json(-1), json("3"), json(1.5), json(true), json(4294967296)}) {
    EXPECT_EQ(failure("list_notes", {{"limit", limit}}).rfind("invalid args `limit` for command `list_notes`", 0), 0u)
        << limit.dump();
  }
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
  // Pairs of the status a cloud note arrives with and the one stored; an empty status counts as
  // ready.
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"", "ready"}, {"filed", "ready"}, {"filing", "summarizing"}, {"recorded", "pending"}};
  int k = 0;
  for (const auto& [given, stored] : statuses) {
    const std::string id = "c" + std::to_string(k++);
    EXPECT_EQ(success("insert_note_from_cloud", {{"note", cloud_note(id, given)}}), json(true));
    EXPECT_EQ(note(id).status, stored) << given;
  }
  // c0 was stored by the loop, so a second insert answers false.
  EXPECT_EQ(success("insert_note_from_cloud", {{"note", cloud_note("c0", "filed")}}), json(false));
  EXPECT_EQ(success("fill_note_from_cloud", {{"note", cloud_note("fresh", "filed")}}), json(true));
  EXPECT_EQ(note("fresh").title, "Cloud fresh");

  add_note("rec", "Recorded here", "local", "");
  sql("UPDATE notes SET audio_path = ?1 WHERE id = 'rec'", std::string("/x/rec.wav"));
  // Read after the path is set, so the comparison below covers it. The note has a recording path
  // and no transcript, and even a cloud copy with 500 characters of transcript must not change it.
  const auto before = note("rec");
  json rich = cloud_note("rec", "filed");
  rich["transcript"] = std::string(500, 'w');
  EXPECT_EQ(success("fill_note_from_cloud", {{"note", rich}}), json(false));
  EXPECT_EQ(note("rec"), before);
  EXPECT_EQ(failure("insert_note_from_cloud", {{"note", {{"id", "x"}}}}).find("invalid args `note`"), 0u);
}

}  // namespace
