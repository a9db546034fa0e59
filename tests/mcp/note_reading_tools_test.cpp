// vorda_get_note on a real database: the whole note, its links, the transcript cut.
#include "brains/note_links.h"
#include "json/writer.h"
#include "records/calendar_event.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// Fixture for the reading tests. It adds one helper to ToolTest that stores finished notes
// straight through the store, so each test can set up its rows without calling a writing tool.
class NoteReadingTest : public ToolTest {
 protected:
  // Only the id, transcript and action items vary; the title is built from the id, so "n1" is
  // stored as "Title n1". The tags go in as b, a, out of alphabetical order, so a later check can
  // tell stored order from sorted order. A failed ASSERT here returns from this helper only, not
  // from the test that called it.
  void ready(const std::string& id, const std::string& transcript = "talk",
             std::vector<records::ActionItem> actions = {}) {
    records::MindMap map{records::MindMapNode{"Root", {records::MindMapNode{"Leaf", {}}}}};
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "sess", "2026-03-01T10:00:00+00:00", "Title " + id, "Work", "Sum",
                                         transcript, actions, map, {"b", "a"}, 77)
                    .ok());
  }
};

TEST_F(NoteReadingTest, TheWholeNoteWithItsLinksInKeyOrder) {
  records::ActionItem item;
  item.text = "Call Sam";
  ready("n1", "talk", {item});
  ready("n2");
  ready("n3");
  // Of the three links, two touch n1, once as source and once as target. The third joins n2 and n3
  // and must stay out of n1's answer.
  ASSERT_TRUE(brains::upsert_note_link(*db, "n1", "n2", "follows", 0.5).ok());
  ASSERT_TRUE(brains::upsert_note_link(*db, "n3", "n1", "cites", 1.0).ok());
  ASSERT_TRUE(brains::upsert_note_link(*db, "n2", "n3", "related", 0.7).ok());

  const std::string text = text_of("vorda_get_note", {{"id", "n1"}});
  // rfind with position 0 can only match at the start, so this is a starts-with test on the raw
  // text.
  EXPECT_EQ(text.rfind("{\n  \"action_items\": [\n    {\n      \"brief\": [],", 0), 0u) << text;
  // Written as it is read, the text is the pretty form of what it says, members in byte order.
  EXPECT_EQ(text, vorda::json::dump_pretty(json::parse(text)));
  json a = json::parse(text);
  // A parsed nlohmann object iterates in key order whatever the text held, so this list proves
  // which members exist. Their order in the text is proved by the dump comparison above.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action_items", "calendar", "category", "created_at", "id",
                                            "kelpwise_note_id", "links", "mind_map", "mind_map_confidence", "status",
                                            "summary", "tags", "title", "transcript"}));
  // Only text was set on the item, yet all twelve members are written.
  EXPECT_EQ(a["action_items"][0].size(), 12u);
  EXPECT_EQ(a["action_items"][0]["text"], "Call Sam");
  // A note without a calendar event answers null, while an unset kelpwise_note_id answers an empty
  // string.
  EXPECT_EQ(a["calendar"], nullptr);
  EXPECT_EQ(a["mind_map"], json::parse(R"([{"children":[{"children":[],"label":"Leaf"}],"label":"Root"}])"));
  EXPECT_EQ(a["mind_map_confidence"], 77);
  EXPECT_EQ(a["tags"], json::parse(R"(["b","a"])"));
  EXPECT_EQ(a["status"], "ready");
  EXPECT_EQ(a["kelpwise_note_id"], "");
  EXPECT_EQ(a["links"], json::parse(R"([{"dst":"n2","label":"follows","src":"n1","strength":0.5},
                                         {"dst":"n1","label":"cites","src":"n3","strength":1.0}])"));
  // nlohmann compares 1 and 1.0 as equal, so the parsed check above can't see a lost decimal
  // point; the raw text can.
  EXPECT_NE(text.find("\"strength\": 1.0"), std::string::npos);
}

TEST_F(NoteReadingTest, CalendarEventWithEveryMember) {
  ready("n1");
  records::CalendarEvent e;
  e.id = "ev";
  e.title = "Roof job";
  e.start = "2026-03-01";
  e.end = "2026-03-02";
  e.projectId = 42;
  e.address = "12 Harbour Road";
  ASSERT_TRUE(store::set_note_calendar_json(*db, "n1", records::write_calendar_event_json(e)).ok());
  ASSERT_TRUE(store::set_kelpwise_note_id(*db, "n1", "kw-9").ok());
  const std::string text = text_of("vorda_get_note", {{"id", "n1"}});
  EXPECT_EQ(text, vorda::json::dump_pretty(json::parse(text)));
  json a = json::parse(text);
  // Six members were set, but fourteen come back: an unset url is written as null and an empty
  // people list as [].
  EXPECT_EQ(a["calendar"].size(), 14u);
  EXPECT_EQ(a["calendar"]["projectId"], 42);
  EXPECT_EQ(a["calendar"]["url"], nullptr);
  EXPECT_EQ(a["calendar"]["people"], json::array());
  EXPECT_EQ(a["kelpwise_note_id"], "kw-9");
}

TEST_F(NoteReadingTest, TranscriptIsCutAtEightThousandCharacters) {
  std::string exact, longer;
  for (int i = 0; i < 8000; ++i) exact += "\u00e9";
  longer = exact + "\u4e2d";
  ready("exact", exact);
  ready("long", longer);
  EXPECT_EQ(answer("vorda_get_note", {{"id", "exact"}})["transcript"], exact);
  EXPECT_EQ(answer("vorda_get_note", {{"id", "long"}})["transcript"], exact);
}

TEST_F(NoteReadingTest, TrashedNotesAreFoundWithoutLinksUnknownIdsAreNot) {
  ready("n1");
  ready("n2");
  ASSERT_TRUE(brains::upsert_note_link(*db, "n1", "n2", "follows", 0.5).ok());
  ASSERT_TRUE(store::set_note_trashed(*db, "n1", true).ok());
  json a = answer("vorda_get_note", {{"id", "n1"}});
  EXPECT_EQ(a["id"], "n1");
  EXPECT_EQ(a["links"], json::array());
  // The trailing space makes this a different id: it is matched as sent, without trimming.
  EXPECT_EQ(answer("vorda_get_note", {{"id", "n1 "}}, true), (json{{"error", "note not found: Note not found."}}));
  // A missing id is answered with a protocol error code, so it is read through call; an unknown id
  // is a tool answer with an error member.
  EXPECT_EQ(call("vorda_get_note", json::object()),
            json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: missing field `id`"})"));
}

}  // namespace
}  // namespace vorda::mcp
