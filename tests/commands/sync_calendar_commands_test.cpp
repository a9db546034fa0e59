// The team sync and calendar commands through the program's dispatcher, against a real
// database and a loopback team sync service.
#include <gtest/gtest.h>

#include "../integrations/sync_service.h"
#include "tasks_fixture.h"
#include "taskstore/projects.h"

namespace vorda::testing::taskcmds {
namespace {

// Runs the team sync and calendar commands by name and compares their answer texts exactly. The
// first test walks one database through a team's life: empty settings, creation, a refused join,
// two sync rounds and leaving, so its steps depend on the state left by earlier ones. The others
// check that owner edits leave a timed record and that calendar commands answer sensibly before a
// key is stored.
class SyncCommandsTest : public TaskCommandsTest {};

TEST_F(SyncCommandsTest, CreateATeamThenReadTheSettings) {
  SyncService service;
  // The extra slashes show that settings keep the base as typed, while the request path still
  // comes out as /api/sync/team.
  const std::string base = service.base() + "///";
  EXPECT_EQ(success("get_sync_settings", "{}"),
            R"({"base_url":"","has_token":false,"team_id":"","team_name":"","token_hint":""})");
  EXPECT_EQ(success("create_sync_team", nlohmann::json{{"baseUrl", base}, {"name", ""}}.dump()), R"("J1")");
  EXPECT_EQ(service.requests.back(), R"(/api/sync/team {"name":""})");
  EXPECT_EQ(success("get_sync_settings", "{}"),
            nlohmann::json({{"base_url", base}, {"has_token", true}, {"team_id", "harbor-lumen"},
                            {"team_name", "Harbor Lumen Team"}, {"token_hint", "cdef"}})
                .dump());
  // A reply with an empty token counts as a refusal even though it names a team, and the stored
  // team must survive it.
  service.join_reply = R"({"team_id":"x","token":""})";
  EXPECT_EQ(failure("join_sync_team", nlohmann::json{{"baseUrl", base}, {"code", "c"}, {"label", "l"}}.dump()),
            "that code was not accepted");
  EXPECT_EQ(text_of("SELECT value FROM settings WHERE key='sync_team_id'"), "harbor-lumen");
  EXPECT_EQ(failure("apply_account_team", R"({"baseUrl":"b","token":"t","teamId":"i"})"),
            "invalid args `force` for command `apply_account_team`: command apply_account_team missing required key force");

  EXPECT_EQ(success("sync_now", "{}"), R"("You're in sync. Nothing new to send or pick up.")");
  // Written straight to the store, so the next sync has exactly one thing to post.
  ASSERT_TRUE(taskstore::upsert_team_project(*db, "proj::team::crew", "Crew", "").ok());
  EXPECT_EQ(success("sync_now", "{}"),
            R"("This computer posted 1 task(s) and project(s) to the shared board, and picked up 0 update(s) )"
            R"(from teammates. Those numbers are not supposed to match.")");
  expect_notes_updated(2);
  EXPECT_EQ(success("leave_sync_team", "{}"), "null");
  // Needs the leave above: the error shows that the team is really gone.
  EXPECT_EQ(failure("mint_join_code", "{}"), "Join or start a team first.");
}

// Team sync shares a card by the time of its last change, so owner edits record one too
// (keeping the logged status).
TEST_F(SyncCommandsTest, OwnerEditsRecordTheirTime) {
  add_note("n1", {task("Call Ana")});
  EXPECT_EQ(success("set_action_owner", R"({"noteId":"n1","text":"call ana","owner":"Bo"})"), "null");
  // The item has no status yet, so the record carries a blank one with a time.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM action_status_changed WHERE status='' AND changed_at<>''"), 1);
  EXPECT_EQ(success("set_action_status", R"({"noteId":"n1","text":"Call Ana","status":"doing"})"), "null");
  EXPECT_EQ(success("set_action_owner", R"({"noteId":"n1","text":"Call Ana","owner":""})"), "null");
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed"), "doing");
}

TEST_F(SyncCommandsTest, CalendarKeyAndFetch) {
  EXPECT_EQ(success("get_kelpwise_settings", "{}"), R"({"hasKey":false,"keyHint":""})");
  EXPECT_EQ(success("fetch_calendar", "{}"),
            R"({"ok":false,"reason":"no_key","message":"Paste your KelpWise MCP key in settings to attach a job.","events":[]})");
  // The hint is the last four characters after trimming; untrimmed it would end in blanks.
  EXPECT_EQ(success("set_kelpwise_key", R"({"key":"  secret-key  "})"), R"({"hasKey":true,"keyHint":"-key"})");
  EXPECT_EQ(failure("set_kelpwise_key", "{}"), "invalid args `key` for command `set_kelpwise_key`: command set_kelpwise_key missing required key key");
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace vorda::testing::taskcmds
