// The task board over MCP on a real database: the open actions with their counts, and
// completing, dismissing and moving one action.
#include "records/action_item.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "tasks/work_orders.h"
#include "taskstore/projects.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// Fills the database through the store functions and lets the tests act through the tools, so a
// test can compare a tool's answer with what the note really holds.
class ActionToolTest : public ToolTest {
 protected:
  // Writes a ready note and then files it under a project in a second step; an empty project skips
  // that step and leaves the note unfiled. The ASSERTs end only this helper, not the test that
  // called it.
  void note(const std::string& id, const std::string& title, std::vector<records::ActionItem> items,
            const std::string& created_at = "2026-01-01T00:00:00+00:00", const std::string& project = "") {
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "", created_at, title, "Work", "s", "", items, {}, {}, 40).ok());
    if (!project.empty()) {
      ASSERT_TRUE(store::set_note_project(*db, id, project).ok());
    }
  }
  static records::ActionItem item(const std::string& text, bool done = false, const std::string& status = "") {
    records::ActionItem a;
    a.text = text;
    a.done = done;
    a.status = status;
    return a;
  }
  // Reads the actions back from the store, past the tools. It returns a value, so it cannot use
  // ASSERT; a failed read is reported by EXPECT and gives an empty list.
  std::vector<records::ActionItem> items_of(const std::string& id) {
    auto n = store::get_note(*db, id);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? n->action_items : std::vector<records::ActionItem>{};
  }
  // Three open actions (two filed under "proj::alpha", one under none) and a done one.
  void three_open() {
    // The project goes in first; "Alpha" gets the id "proj::alpha", under which the notes below
    // are filed.
    ASSERT_TRUE(taskstore::insert_project(*db, "Alpha", {}, taskstore::kScopeMine).ok());
    note("n1", "Planning", {item("Book the venue"), item("Send the invoice", true)}, "2026-01-03T00:00:00+00:00",
         "proj::alpha");
    note("n2", "Review", {item("Write the report", false, "doing")}, "2026-01-02T00:00:00+00:00", "proj::alpha");
    note("n3", "Errands", {item("Buy fresh bread")}, "2026-01-01T00:00:00+00:00");
  }
};

constexpr const char* kHint =
    "total_open is the real Tasks-board count. Use project + limit to inspect slices; mark done with "
    "vorda_complete_action { note_id, text }.";

TEST_F(ActionToolTest, OpenActionsCountsEveryOpenActionAndCutsTheRows) {
  three_open();
  json a = answer("vorda_open_actions", {{"limit", 2}});
  // Four items are stored and the invoice is done, so three are open. The total is taken before
  // the limit cuts the rows: 3 open, 2 returned.
  EXPECT_EQ(a["total_open"], 3);
  EXPECT_EQ(a["returned"], 2);
  EXPECT_EQ(a["limit"], 2);
  EXPECT_EQ(a["project_filter"], nullptr);
  // The counts also cover rows the limit cut: the bread of n3 is not among the two returned, yet
  // stands under "(no project)". The raw string needs the delimiter j because the text itself
  // holds a parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(a["counts_by_project"], json::parse(R"j({"(no project)":1,"proj::alpha":2})j"));
  EXPECT_EQ(a["hint"], kHint);
  // Pins the length of the two joined literals, so a space lost at the join shows here.
  EXPECT_EQ(std::string(kHint).size(), 136u);
  EXPECT_EQ(a["open_actions"], json::parse(R"([
    {"action":"Book the venue","note_id":"n1","note_title":"Planning","project_id":"proj::alpha","status":"todo"},
    {"action":"Write the report","note_id":"n2","note_title":"Review","project_id":"proj::alpha","status":"doing"}])"));
  // Keys come sorted, at every level.
  std::string text = text_of("vorda_open_actions", {{"limit", 1}});
  // Offset 4 is the pretty form with the first key in front: a brace, a line break and two spaces
  // take places 0 to 3, and the key's quote follows.
  EXPECT_EQ(text.find("\"counts_by_project\""), 4u) << text;
  EXPECT_LT(text.find("\"(no project)\""), text.find("\"proj::alpha\""));
  // A missing key would give npos, which is greater than any size. Without this check the next one
  // would pass when "total_open" is absent.
  EXPECT_LT(text.find("\"total_open\""), text.size());
  EXPECT_LT(text.find("\"returned\""), text.find("\"total_open\""));

  // The project filter: by name in any case, by id; counts then hold only that project.
  for (const char* ref : {"alpha", " ALPHA ", "proj::alpha"}) {
    // The padded " ALPHA " shows that the name is trimmed as well as compared without case; the
    // answer gives the project's id whichever form was asked.
    json f = answer("vorda_open_actions", {{"project", ref}});
    EXPECT_EQ(f["project_filter"], "proj::alpha") << ref;
    EXPECT_EQ(f["total_open"], 2) << ref;
    EXPECT_EQ(f["counts_by_project"], json::parse(R"({"proj::alpha":2})")) << ref;
  }
  // A blank project is no filter.
  EXPECT_EQ(answer("vorda_open_actions", {{"project", "  "}})["total_open"], 3);
}

TEST_F(ActionToolTest, OpenActionsLimits) {
  three_open();
  // Missing arguments, null arguments and a null limit all mean the default of 50. Other values
  // are brought into 1 to 200: 0 becomes 1 and 1000 becomes 200.
  const std::pair<json, std::uint64_t> cases[] = {
      {json::object(), 50}, {nullptr, 50}, {{{"limit", 0}}, 1}, {{{"limit", 1000}}, 200}, {{{"limit", 200}}, 200},
      {{{"limit", nullptr}}, 50}};
  for (const auto& [args, limit] : cases) {
    json a = answer("vorda_open_actions", args);
    EXPECT_EQ(a["limit"], limit) << args.dump();
    // With three open actions, limit 1 returns one row and the larger limits return three.
    EXPECT_EQ(a["returned"], std::min<std::uint64_t>(limit, 3)) << args.dump();
    EXPECT_EQ(a["project_filter"], nullptr);
  }
  // A negative limit is not raised to 1 as 0 is: it is refused as invalid parameters, a protocol
  // error with a code and not a tool result.
  EXPECT_EQ(call("vorda_open_actions", {{"limit", -1}})["code"], -32602);
}

TEST_F(ActionToolTest, OpenActionsUnknownProjectIsTheErrorAlone) {
  three_open();
  json r = call("vorda_open_actions", {{"project", "Beta"}});
  EXPECT_EQ(r["isError"], true);
  // The whole text must equal this object, so no counts or rows may come with the error. Known
  // projects are listed by name, not by id.
  EXPECT_EQ(json::parse(r["content"][0]["text"].get<std::string>()),
            json::parse(R"({"error":"unknown project 'Beta'; known projects: Alpha"})"));
}

TEST_F(ActionToolTest, OpenActionsEdges) {
  // A project with no open actions: empty lists and counts, the filter set.
  ASSERT_TRUE(taskstore::insert_project(*db, "Quiet", {}, taskstore::kScopeMine).ok());
  // Done, yet still in the "doing" column, and not filed under Quiet. It stays in the database, so
  // the unfiltered call further down must leave it out too.
  note("q", "Done things", {item("Close the books", true, "doing")});
  json a = answer("vorda_open_actions", {{"project", "Quiet"}});
  // The hint can be spliced in unescaped because it holds no quote or backslash. The limit of 50
  // is the default, since none was passed.
  EXPECT_EQ(a, json::parse(std::string(R"({"counts_by_project":{},"hint":")") + kHint +
                           R"(","limit":50,"open_actions":[],"project_filter":"proj::quiet","returned":0,"total_open":0})"));
  // Done actions never count, whatever their status; a white-space project is "(no project)"
  // in the counts and shown unchanged in the row.
  note("w", "Odd", {item("Call the plumber")});
  ASSERT_TRUE(store::set_note_project(*db, "w", "  ").ok());
  a = answer("vorda_open_actions");
  // Only the plumber counts: the books are done even though their status says "doing".
  EXPECT_EQ(a["total_open"], 1);
  EXPECT_EQ(a["counts_by_project"], json::parse(R"j({"(no project)":1})j"));
  EXPECT_EQ(a["open_actions"][0]["project_id"], "  ");
}

TEST_F(ActionToolTest, CompleteActionMatchesTrimmedLowerCasedText) {
  // Two items differ only in the case of one letter, so one call must complete both, while the
  // eggs stay open.
  note("n", "Shop", {item("buy milk"), item("Buy milk"), item("Buy eggs")});
  // The answer repeats the text as it was sent, spaces and capitals included, not the stored
  // wording.
  EXPECT_EQ(answer("vorda_complete_action", {{"note_id", "n"}, {"text", " BUY MILK "}}),
            json::parse(R"({"action":" BUY MILK ","completed":true,"note_id":"n"})"));
  auto items = items_of("n");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].done);
  EXPECT_TRUE(items[1].done);
  // Completing sets the status along with the done flag, so the two agree.
  EXPECT_EQ(items[0].status, "done");
  EXPECT_FALSE(items[2].done);
  json open = answer("vorda_open_actions");
  EXPECT_EQ(open["total_open"], 1);
  EXPECT_EQ(open["open_actions"][0]["action"], "Buy eggs");
}

TEST_F(ActionToolTest, EditFailuresAreToolErrorsAndChangeNothing) {
  note("n", "Shop", {item("Buy eggs")});
  // Messages quote the text as sent, leading space included. Status names are matched by case, so
  // "Doing" is refused, and an empty status cannot be set although a stored item may have one.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"vorda_complete_action", {{"note_id", "nope"}, {"text", "x"}}, "note not found: Query returned no rows"},
      {"vorda_complete_action", {{"note_id", "n"}, {"text", " Buy Cheese"}}, "no action matching ' Buy Cheese' in note n"},
      {"vorda_complete_action", {{"note_id", "n"}, {"text", "  "}}, "action text is empty"},
      {"vorda_set_action_status", {{"note_id", "n"}, {"text", "buy eggs"}, {"status", "Doing"}},
       "unknown task status 'Doing'"},
      {"vorda_set_action_status", {{"note_id", "n"}, {"text", "buy eggs"}, {"status", ""}}, "unknown task status ''"},
      {"vorda_set_action_status", {{"note_id", "nope"}, {"text", "x"}, {"status", "doing"}},
       "note not found: Query returned no rows"},
      {"vorda_dismiss_action", {{"note_id", "nope"}, {"text", "x"}}, "note not found: Query returned no rows"},
      {"vorda_dismiss_action", {{"note_id", "n"}, {"text", " "}}, "action text is empty"},
  };
  for (const auto& [tool, args, message] : cases) {
    // The parentheses around the json value keep the macro from splitting its arguments at the
    // comma inside the braces.
    EXPECT_EQ(answer(tool, args, /*failed=*/true), (json{{"error", message}})) << tool << " " << args.dump();
  }
  // After all the failed calls the one item must be as it was written: still there, with an empty
  // status and not done.
  auto items = items_of("n");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].status, "");
  EXPECT_FALSE(items[0].done);
  // A missing field is refused while the parameters are read, so it comes back as a protocol error
  // message, unlike the failures above.
  EXPECT_EQ(call("vorda_complete_action", {{"note_id", "n"}})["message"],
            "failed to deserialize parameters: missing field `text`");
}

TEST_F(ActionToolTest, SetActionStatusMovesTheCard) {
  note("n", "Shop", {item("Buy eggs")});
  EXPECT_EQ(answer("vorda_set_action_status", {{"note_id", "n"}, {"text", "buy eggs"}, {"status", "doing"}}),
            json::parse(R"({"action":"buy eggs","note_id":"n","status":"doing","updated":true})"));
  json open = answer("vorda_open_actions");
  // Moving to another column keeps the action open; only its status changes.
  ASSERT_EQ(open["total_open"], 1);
  EXPECT_EQ(open["open_actions"][0]["status"], "doing");
  // A column no board has is fine; "done" takes it off the open list.
  EXPECT_EQ(answer("vorda_set_action_status", {{"note_id", "n"}, {"text", "Buy eggs"}, {"status", "waiting_on-2"}})
                ["updated"],
            true);
  EXPECT_EQ(answer("vorda_open_actions")["open_actions"][0]["status"], "waiting_on-2");
  answer("vorda_set_action_status", {{"note_id", "n"}, {"text", "Buy eggs"}, {"status", "done"}});
  EXPECT_EQ(answer("vorda_open_actions")["total_open"], 0);
  // Setting the status "done" also sets the flag, the mirror of completing, which also sets the
  // status.
  EXPECT_TRUE(items_of("n")[0].done);
}

TEST_F(ActionToolTest, DismissRemovesForGoodAndTwiceIsFine) {
  note("n", "Shop", {item("Buy eggs"), item("Buy milk")});
  // The second round finds no such item left and must still give the same answer, where completing
  // an unmatched text is an error.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(answer("vorda_dismiss_action", {{"note_id", "n"}, {"text", " buy EGGS"}}),
              json::parse(R"({"action":" buy EGGS","dismissed":true,"note_id":"n"})"));
  ASSERT_EQ(items_of("n").size(), 1u);
  // Writing the note again does not bring it back.
  note("n", "Shop", {item("Buy eggs"), item("Buy milk")});
  json open = answer("vorda_open_actions");
  // The note is stored again under the same id with both items, yet only the milk may appear: the
  // dismissal outlives a rewrite of the note.
  ASSERT_EQ(open["total_open"], 1);
  EXPECT_EQ(open["open_actions"][0]["action"], "Buy milk");
  // A text that matches nothing is still a dismissal.
  EXPECT_EQ(answer("vorda_dismiss_action", {{"note_id", "n"}, {"text", "Walk the dog"}})["dismissed"], true);
  // Dismissing the unmatched text must not take away the item that remains.
  EXPECT_EQ(items_of("n").size(), 1u);
}

// The two work-order tools: the prompt alone on success (no JSON around it), the failure
// behind each tool's own prefix.
TEST_F(ActionToolTest, WorkOrderToolsAnswerThePromptAlone) {
  note("n", "Website launch", {item("Fix the login page redirect")});
  for (const char* tool : {"vorda_draft_action_prompt", "vorda_task_pack"}) {
    // The padded, lower-case text must still find the stored "Fix the login page redirect".
    json r = call(tool, {{"id", "n"}, {"action_text", " fix the login page redirect "}});
    ASSERT_TRUE(r.contains("content")) << r.dump();
    EXPECT_EQ(r["isError"], false);
    const std::string text = r["content"][0]["text"];
    // The expected prompt comes from the function called directly with the trimmed text, so this
    // checks that the tool passes the prompt on unchanged, not how it is worded. It relies on a
    // second draft giving the same text.
    auto expected = tasks::draft_action_prompt(*db, "n", "fix the login page redirect");
    ASSERT_TRUE(expected.ok()) << expected.error();
    EXPECT_EQ(text, expected->prompt) << tool;
    EXPECT_FALSE(text.empty());
    // The text must not parse as JSON, which rules out a prompt sent as a quoted string or inside
    // an object.
    EXPECT_FALSE(json::accept(text)) << tool;
    // The drafted pack is kept on the action.
    EXPECT_EQ(items_of("n")[0].pack, expected->prompt);
  }

  // Both tools share the message and differ in the prefix. The last case shows that the whole text
  // must match: "fix the login" is only the start of the stored action and finds nothing.
  const std::tuple<const char*, json, const char*> failures[] = {
      {"vorda_task_pack", {{"id", "n"}, {"action_text", "  "}}, "task-pack failed: Pick a task first."},
      {"vorda_draft_action_prompt", {{"id", "n"}, {"action_text", ""}}, "draft failed: Pick a task first."},
      {"vorda_task_pack", {{"id", "nope"}, {"action_text", "x"}}, "task-pack failed: Note not found."},
      {"vorda_draft_action_prompt", {{"id", "nope"}, {"action_text", "x"}}, "draft failed: Note not found."},
      // A task the note does not hold gets no made-up work order.
      {"vorda_task_pack", {{"id", "n"}, {"action_text", " Fix the signup page "}},
       "task-pack failed: no action matching ' Fix the signup page ' in note n"},
      {"vorda_draft_action_prompt", {{"id", "n"}, {"action_text", "fix the login"}},
       "draft failed: no action matching 'fix the login' in note n"},
  };
  for (const auto& [tool, args, message] : failures)
    EXPECT_EQ(answer(tool, args, /*failed=*/true), (json{{"error", message}})) << tool << " " << args.dump();
  // Without the field no work order is tried, so the message lacks the "task-pack failed" prefix.
  EXPECT_EQ(call("vorda_task_pack", {{"id", "n"}})["message"],
            "failed to deserialize parameters: missing field `action_text`");
}

}  // namespace
}  // namespace vorda::mcp
