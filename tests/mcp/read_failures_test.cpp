// The read tools when the store cannot read a value they answer: a list, a search or a graph
// answers the value as absent (text that is not UTF-8 with U+FFFD) and every other row whole;
// what was said lately fails with the store's text, never an empty answer that would tell the
// agent that nothing was said.
#include <string>
#include <tuple>
#include <vector>

#include "brains/brain_store.h"
#include "records/action_item.h"
#include "store/hear_log.h"
#include "store/organizer_writes.h"
#include "tool_fixture.h"
#include "util/time.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

class ReadFailureTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    records::ActionItem task;
    task.text = "Order the alpha parts";
    for (const char* id : {"n1", "n2"})
      ASSERT_TRUE(store::upsert_ready_note(*db, id, "", "2026-01-01T00:00:00+00:00", std::string("Alpha ") + id,
                                           "Work", "alpha summary", "alpha words", {task}, {}, {}, 40)
                      .ok());
    sql("INSERT INTO note_links (src_note, dst_note, label, strength, created_at)"
        " VALUES ('n1', 'n2', 'related', 0.8, '2026-01-01T00:00:00+00:00')");
    sql("INSERT INTO sessions (id, started_at, status, title, summary) VALUES"
        " ('s1', '2026-01-01T00:00:00+00:00', 'live', 'Standup', 'rolling')");
    sql("INSERT INTO chunks (id, session_id, seq, audio_path, status, transcript, created_at) VALUES"
        " ('c1', 's1', 0, '', 'done', 'said in a clip', '" + timefmt::now_rfc3339() + "')");
    ASSERT_TRUE(brains::insert_brain(*db, "repo::r", "R", "repo", folder.string(), "ready").ok());
    sql("INSERT INTO brain_nodes (brain_id, id, label, kind) VALUES ('repo::r', 'file::main.cpp', 'main.cpp', 'file')");
  }
};

// What the agent is told was said lately (the live session, its clips, the words heard) is no
// list of rows to leave one out of: a value there that does not read fails the call.
TEST_F(ReadFailureTest, AnUnreadableRowFailsTheCallInsteadOfAnsweringEmpty) {
  const std::string heard_now = timefmt::now_rfc3339();
  // {rows made unreadable, the same rows made readable again, tool, arguments, what the read finds}
  const std::tuple<std::string, std::string, const char*, json, const char*> cases[] = {
      {"UPDATE sessions SET title=CAST(X'ff' AS TEXT)", "UPDATE sessions SET title='Standup'", "vorda_live_context",
       json::object(), "Standup"},
      {"UPDATE chunks SET transcript=CAST(X'ff' AS TEXT)", "UPDATE chunks SET transcript='said in a clip'",
       "vorda_live_context", json::object(), "said in a clip"},
      {"INSERT INTO hear_log (id, created_at, text) VALUES ('h1', '" + heard_now + "', CAST(X'ff' AS TEXT))",
       "UPDATE hear_log SET text='said out loud'", "vorda_live_context", json::object(), "said out loud"},
  };
  for (const auto& [unreadable, readable, tool, args, found] : cases) {
    SCOPED_TRACE(std::string(tool) + " " + args.dump() + " after " + unreadable);
    sql(unreadable);
    const json failed = answer(tool, args, /*failed=*/true);
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed.size(), 1u) << failed.dump();
    EXPECT_EQ(failed.value("error", "").rfind("Conversion error from type Text", 0), 0u) << failed.dump();
    sql(readable);
    // The same call reads again once the rows do, and finds what the failure hid.
    const json read = answer(tool, args);
    EXPECT_FALSE(read.contains("error")) << read.dump();
    EXPECT_NE(read.dump().find(found), std::string::npos) << read.dump();
  }
}

// The tools that list, search or draw rows read a value that does not read as absent (text that
// is not UTF-8 with U+FFFD): the row is answered with what reads and every other row whole.
TEST_F(ReadFailureTest, AnUnreadableFieldLeavesTheRestOfTheListWhole) {
  // {rows made unreadable, tool, arguments, what the answer holds of the damaged row and of another}
  const std::tuple<std::string, const char*, json, std::vector<std::string>> cases[] = {
      {"UPDATE notes SET title=CAST(X'41ff' AS TEXT) WHERE id='n1'", "vorda_open_actions", json::object(),
       {"\"note_title\":\"A\uFFFD\"", "Order the alpha parts"}},
      {"UPDATE notes SET title=CAST(X'41ff' AS TEXT) WHERE id='n1'", "vorda_recent", json::object(),
       {"\"title\":\"A\uFFFD\"", "Alpha n2"}},
      {"UPDATE notes SET title=CAST(X'41ff' AS TEXT) WHERE id='n1'", "vorda_search",
       {{"query", "alpha"}, {"brain", "notes"}}, {"\"title\":\"A\uFFFD\"", "Alpha n2"}},
      {"UPDATE notes SET title=CAST(X'41ff' AS TEXT) WHERE id='n1'", "vorda_search", json::object(),
       {"\"title\":\"A\uFFFD\"", "Alpha n2"}},
      {"UPDATE notes SET title=CAST(X'41ff' AS TEXT) WHERE id='n1'", "vorda_graph", {{"query", "alpha"}},
       {"A\uFFFD", "related"}},
      {"UPDATE note_links SET label=CAST(X'72ff' AS TEXT)", "vorda_graph", json::object(), {"r\uFFFD", "Alpha n2"}},
      {"UPDATE sessions SET title=CAST(X'53ff' AS TEXT)", "vorda_recent", json::object(), {"S\uFFFD", "Alpha n2"}},
      {"UPDATE brain_nodes SET label=CAST(X'6d61696eff' AS TEXT), confidence='sure'", "vorda_search",
       {{"query", "main"}, {"brain", "repo::r"}}, {"main\uFFFD", "file::main.cpp"}},
  };
  for (const auto& [unreadable, tool, args, found] : cases) {
    SCOPED_TRACE(std::string(tool) + " " + args.dump() + " after " + unreadable);
    sql(unreadable);
    const json read = answer(tool, args);
    EXPECT_FALSE(read.contains("error")) << read.dump();
    for (const std::string& part : found) EXPECT_NE(read.dump().find(part), std::string::npos) << part << " in " << read.dump();
  }
}

}  // namespace
}  // namespace vorda::mcp
