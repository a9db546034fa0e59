// The page's lists, searches and graphs over a library where another program left values no
// list can read as their type (support/damaged_library.h), through the program's dispatcher and
// a real database file: every other row comes back whole, the damaged rows with what does read
// (U+FFFD for the bad bytes of a title or label, nothing for a confidence or vector that is not
// one), each damaged field is logged once, and an edit of the damaged note changes the fields
// it edits and leaves the title as stored, byte for byte, until the title itself is edited.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/tasks_fixture.h"
#include "support/damaged_library.h"
#include "support/log_capture.h"

namespace {

namespace damaged = vorda::testing::damaged;
using nlohmann::json;
using vorda::testing::taskcmds::TaskCommandsTest;

class DamagedRows : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    damaged::fill(*db, dir);
  }
  json answer(const std::string& name, const std::string& args) {
    auto a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " failed: " << a.error;
    return a.ok ? json::parse(a.json) : json();
  }
  std::string stored_title_hex() { return text_of("SELECT hex(title) FROM notes WHERE id=?1", damaged::kDamagedTitleNote); }
};

std::set<std::string> all_of(const json& items, const char* key) {
  std::set<std::string> out;
  for (const auto& i : items) out.insert(i.value(key, std::string("<none>")));
  return out;
}

const json& with(const json& items, const char* key, const std::string& value) {
  static const json none;
  for (const auto& i : items)
    if (i.value(key, std::string()) == value) return i;
  ADD_FAILURE() << "no item with " << key << " = " << value << " in " << items.dump();
  return none;
}

std::set<std::string> every_note() {
  const auto ids = damaged::note_ids();
  return {ids.begin(), ids.end()};
}

// Every damage at once, then each alone (the others mended): every list, search and graph
// answers every row, the damaged ones with what reads.
TEST_F(DamagedRows, ListsSearchesAndGraphsAnswerEveryRowWhole) {
  vorda::testing::LogCapture store_log("store");
  const std::string damaged_note = damaged::kDamagedTitleNote;
  const auto all_damage = damaged::damages();
  // What the damaged fields read as in the state being checked.
  std::string title, node_label;
  json node_confidence;
  struct Case {
    const char* command;
    const char* args;
    std::function<void(const json&)> check;
  };
  const auto the_notes = [&](const json& notes) {
    EXPECT_EQ(all_of(notes, "id"), every_note());
    EXPECT_EQ(with(notes, "id", damaged_note)["title"], title);
  };
  const Case cases[] = {
      {"list_notes", "{}", the_notes},
      {"list_notes", R"({"limit":20})", the_notes},
      {"search_notes", R"({"query":"gutter"})", the_notes},
      {"get_knowledge_graph", "{}",
       [&](const json& root) {
         EXPECT_EQ(all_of(root["children"], "note_id"), every_note());
         EXPECT_EQ(with(root["children"], "note_id", damaged_note)["label"], title);
       }},
      {"list_actions", "{}",
       [&](const json& cards) {
         EXPECT_EQ(all_of(cards, "noteId"), every_note());
         EXPECT_EQ(cards.size(), damaged::kNotes);
         EXPECT_EQ(with(cards, "noteId", damaged_note)["noteTitle"], title);
       }},
      {"list_signals", "{}",
       [&](const json& rows) {
         const json& dup = with(rows, "kind", "duplicates");
         EXPECT_EQ(dup["noteIds"], json(damaged::kDuplicateNotes)) << rows.dump();
         // Every note is thin (a 40% mind map) or weakly titled: each has its row, the damaged
         // one named by its title as the lists show it.
         std::set<std::string> named;
         for (const auto& r : rows) {
           if (r["noteIds"].size() != 1) continue;
           named.insert(r["noteIds"][0].get<std::string>());
           if (r["noteIds"][0] == damaged_note) {
             EXPECT_NE(r["detail"].get<std::string>().find(title), std::string::npos) << r.dump();
           }
         }
         EXPECT_EQ(named, every_note());
       }},
      {"get_brain_graph", R"({"brainId":"notes"})",
       [&](const json& graph) {
         std::set<std::string> notes;
         for (const auto& n : graph["nodes"])
           if (n["kind"] == "note") notes.insert(n["refId"].get<std::string>());
         EXPECT_EQ(notes, every_note());
         EXPECT_EQ(with(graph["nodes"], "id", "note::" + damaged_note)["label"], title);
         EXPECT_EQ(with(graph["links"], "src", "note::n03")["dst"], "note::n04");
       }},
      {"get_brain_graph", R"({"brainId":"repo::gutters"})",
       [&](const json& graph) {
         EXPECT_EQ(all_of(graph["nodes"], "id"),
                   (std::set<std::string>{damaged::kWholeNode, damaged::kTextConfidenceNode, damaged::kDamagedLabelNode}));
         EXPECT_EQ(with(graph["nodes"], "id", damaged::kWholeNode)["confidence"], 50);
         EXPECT_EQ(with(graph["nodes"], "id", damaged::kTextConfidenceNode)["confidence"], node_confidence);
         EXPECT_EQ(with(graph["nodes"], "id", damaged::kTextConfidenceNode)["label"], "gutter_b.cpp");
         EXPECT_EQ(with(graph["nodes"], "id", damaged::kDamagedLabelNode)["label"], node_label);
         EXPECT_EQ(with(graph["nodes"], "id", damaged::kDamagedLabelNode)["confidence"], 70);
       }},
  };
  const auto check_all = [&](const std::string& state) {
    title = text_of("SELECT hex(title) FROM notes WHERE id=?1", damaged_note) == damaged::kDamagedTitleHex
                ? damaged::kShownTitle
                : "Roof plan";
    node_label = text_of("SELECT hex(label) FROM brain_nodes WHERE id=?1", std::string(damaged::kDamagedLabelNode)) ==
                         "677574746572FF632E637070"
                     ? damaged::kShownNodeLabel
                     : "gutter_c.cpp";
    node_confidence = int_of("SELECT typeof(confidence)='text' FROM brain_nodes WHERE id=?1",
                             std::string(damaged::kTextConfidenceNode))
                          ? json(nullptr)
                          : json(60);
    // Twice: what is kept between calls (vectors, duplicate pairs) is read from the damage too.
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args + " with " + state + ", round " + std::to_string(round));
        const json a = answer(c.command, c.args);
        if (!a.is_null()) c.check(a);
      }
    }
  };
  check_all("every damage at once");
  for (const auto& d : all_damage) sql(d.mend);
  for (const auto& d : all_damage) {
    sql(d.make);
    check_all(d.what);
    sql(d.mend);
  }
  // Each damaged field once, however many lists read it, however often.
  EXPECT_EQ(store_log.count("notes row \"n05\": title is not UTF-8"), 1u);
  EXPECT_EQ(store_log.count("notes row \"n06\": embedding holds Text, not Blob"), 1u);
  EXPECT_EQ(store_log.count("notes row \"n07\": embedding holds Integer, not Blob"), 1u);
  EXPECT_EQ(store_log.count("notes row \"n08\": embedding holds Real, not Blob"), 1u);
  EXPECT_EQ(store_log.count("brain_nodes row \"file::gutter_b.cpp\": confidence holds Text, not Integer"), 1u);
  EXPECT_EQ(store_log.count("brain_nodes row \"file::gutter_c.cpp\": label is not UTF-8"), 1u);
}

// Reading never writes: the damage is left as it is, for the user (or the program that wrote
// it) to mend.
TEST_F(DamagedRows, ReadingLeavesTheDamageAsStored) {
  for (const char* command : {"list_notes", "search_notes", "get_knowledge_graph", "list_actions", "list_signals"})
    (void)answer(command, std::string(command) == "search_notes" ? R"({"query":"gutter"})" : "{}");
  (void)answer("get_brain_graph", R"({"brainId":"repo::gutters"})");
  EXPECT_EQ(stored_title_hex(), damaged::kDamagedTitleHex);
  EXPECT_EQ(text_of("SELECT group_concat(typeof(embedding), ' ') FROM (SELECT embedding FROM notes "
                    "WHERE id IN ('n06', 'n07', 'n08') ORDER BY id)"),
            "text integer real");
  EXPECT_EQ(text_of("SELECT typeof(confidence) || ' ' || hex(label) FROM brain_nodes WHERE id=?1",
                    std::string(damaged::kTextConfidenceNode)),
            "text 6775747465725F622E637070");
}

// An edit of the damaged note changes what it edits; the title stays as stored, byte for byte,
// whether the edit succeeds or is refused, until an edit of the title itself replaces it.
TEST_F(DamagedRows, EditsOfOtherFieldsLeaveTheDamagedTitleAsStored) {
  struct Case {
    const char* command;
    json args;
    const char* changed_sql;  // what the edit changed, read back
    const char* changed;
  };
  const Case cases[] = {
      {"set_note_pinned", {{"id", "n05"}, {"pinned", true}}, "SELECT pinned FROM notes WHERE id='n05'", "1"},
      {"set_note_tags", {{"id", "n05"}, {"tags", {"roof"}}}, "SELECT tags_json FROM notes WHERE id='n05'", "[\"roof\"]"},
      {"set_note_trashed", {{"id", "n05"}, {"trashed", true}}, "SELECT trashed FROM notes WHERE id='n05'", "1"},
      {"set_note_trashed", {{"id", "n05"}, {"trashed", false}}, "SELECT trashed FROM notes WHERE id='n05'", "0"},
      {"set_action_done", {{"noteId", "n05"}, {"text", "Clean the vents"}, {"done", true}},
       "SELECT json_extract(action_items_json, '$[0].done') FROM notes WHERE id='n05'", "1"},
      {"apply_note_proposal", {{"id", "n05"}, {"proposal", {{"summary", "Patch the roof before spring."}}}},
       "SELECT summary FROM notes WHERE id='n05'", "Patch the roof before spring."},
      {"apply_note_proposal", {{"id", "n05"}, {"proposal", {{"category", "Home"}, {"tags", {"plan"}}}}},
       "SELECT category || ' ' || tags_json FROM notes WHERE id='n05'", "Home [\"roof\",\"plan\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const auto a = invoke(c.command, c.args.dump());
    ASSERT_TRUE(a.ok) << a.error;
    // An edit that answers the note answers it as the page shows it.
    if (a.json.front() == '{') {
      EXPECT_EQ(json::parse(a.json)["title"], damaged::kShownTitle);
    }
    EXPECT_EQ(text_of(std::string("SELECT CAST((") + c.changed_sql + ") AS TEXT)"), c.changed);
    EXPECT_EQ(stored_title_hex(), damaged::kDamagedTitleHex);
  }
  // A merge of the damaged note reads it strictly: whatever it answers, the title is as stored.
  (void)invoke("merge_notes", json{{"survivorId", "n04"}, {"duplicateIds", {"n05"}}}.dump());
  (void)invoke("merge_notes", json{{"survivorId", "n05"}, {"duplicateIds", {"n04"}}}.dump());
  EXPECT_EQ(stored_title_hex(), damaged::kDamagedTitleHex);
  // The search still finds the edited summary, and the damaged title with it.
  const json found = answer("search_notes", R"({"query":"spring"})");
  EXPECT_EQ(with(found, "id", "n05")["title"], damaged::kShownTitle);

  // The title edited: now it is replaced.
  const json edited = answer("apply_note_proposal", json{{"id", "n05"}, {"proposal", {{"title", "Roof plan"}}}}.dump());
  EXPECT_EQ(edited["title"], "Roof plan");
  EXPECT_EQ(text_of("SELECT title FROM notes WHERE id='n05'"), "Roof plan");
  EXPECT_EQ(with(answer("search_notes", R"({"query":"roof plan"})"), "id", "n05")["title"], "Roof plan");
}

}  // namespace
