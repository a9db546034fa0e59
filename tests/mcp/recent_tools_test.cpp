/*
 * Checks the tools for recent notes and live context against rows written straight into the store,
 * which lets a test choose each timestamp, status and flag. The fixture's helpers insert one note,
 * session or chunk, and the tool is then called through the ToolTest base. Notes and sessions use
 * fixed dates, because only their order matters, while transcript rows are dated relative to the
 * clock, because live context looks back from the present.
 */
#include <chrono>

#include "json/writer.h"
#include "store/hear_log.h"
#include "taskstore/projects.h"
#include "tool_fixture.h"
#include "util/time.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// Gives the time s seconds before now, so that a row's age stays right whenever the test runs.
std::string ago(std::chrono::seconds s) { return timefmt::rfc3339(timefmt::now() - s); }

// The defaults of note() describe a ready, unpinned note outside any project, so a test names only
// what differs. An ASSERT in a helper leaves just that helper: the failure is recorded, but the
// calling test goes on.
class RecentTest : public ToolTest {
 protected:
  void note(const std::string& id, const std::string& created_at, const std::string& status = "ready",
            const std::string& project = "", const std::string& summary = "s", bool pinned = false,
            bool trashed = false) {
    Status s = db->run([&](store::Conn& c) -> Status {
      // The title is made from the id, so expected rows can be written without passing one: "new"
      // gets "T new". The tags are stored as JSON text and are answered as an array.
      c.execute(
          "INSERT INTO notes (id, title, created_at, status, summary, category, tags_json, project_id, pinned, trashed)"
          " VALUES (?1, 'T ' || ?1, ?2, ?3, ?4, 'Work', '[\"a\",\"b\"]', ?5, ?6, ?7)",
          id, created_at, status, summary, project, pinned, trashed);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void session(const std::string& id, const std::string& started_at, const std::string& status) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute("INSERT INTO sessions (id, started_at, status, title, summary, duration_secs)"
                " VALUES (?1, ?2, ?3, 'Title ' || ?1, 'Rolling ' || ?1, 42)",
                id, started_at, status);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void chunk(const std::string& id, const std::string& transcript, const std::string& created_at) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute("INSERT INTO chunks (id, session_id, seq, audio_path, status, transcript, created_at)"
                " VALUES (?1, 's', 0, '', 'done', ?2, ?3)",
                id, transcript, created_at);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
};

TEST_F(RecentTest, NoteRowsAndSessionRows) {
  // The oldest note is pinned and has a 200-character summary, so it shows both the pinned-first
  // order and the cut to 140 characters.
  note("old-pinned", "2026-01-01T00:00:00+00:00", "ready", "", std::string(200, 'x'), true);
  note("new", "2026-03-01T00:00:00+00:00", "ready", "", "");
  note("err", "2026-04-01T00:00:00+00:00", "error");
  note("pend", "2026-04-02T00:00:00+00:00", "pending");
  note("gone", "2026-04-03T00:00:00+00:00", "ready", "", "s", false, true);
  note("x::live-digest", "2026-04-04T00:00:00+00:00");
  for (int i = 0; i < 7; ++i) session("s" + std::to_string(i), "2026-02-0" + std::to_string(i + 1), i == 6 ? "live" : "ended");

  // The limit applies to notes alone. One note comes back, and it is the pinned one although "new"
  // is later, while five of the seven sessions are still listed.
  json r = answer("vorda_recent", {{"limit", 1}});
  ASSERT_EQ(r["notes"].size(), 1u);
  EXPECT_EQ(r["notes"][0], (json{{"category", "Work"},
                                 {"created_at", "2026-01-01T00:00:00+00:00"},
                                 {"id", "old-pinned"},
                                 {"project_id", ""},
                                 {"summary", std::string(140, 'x')},
                                 {"tags", {"a", "b"}},
                                 {"title", "T old-pinned"}}));
  ASSERT_EQ(r["sessions"].size(), 5u);
  EXPECT_EQ(r["sessions"][0], json::parse(R"({"duration_secs":42,"id":"s6","started_at":"2026-02-07","status":"live",
                                              "summary":"Rolling s6","title":"Title s6"})"));

  // Written as it is read, the text is the pretty form of what it says, members in byte order.
  const std::string text = text_of("vorda_recent");
  EXPECT_EQ(text, vorda::json::dump_pretty(json::parse(text)));
  r = json::parse(text);
  ASSERT_EQ(r["notes"].size(), 2u);  // not-ready, trashed and digest notes are skipped
  EXPECT_EQ(r["notes"][1]["id"], "new");
  // An empty summary on a ready note is answered with this placeholder.
  EXPECT_EQ(r["notes"][1]["summary"], "Processing…");
  // A limit of 0 is raised to 1.
  EXPECT_EQ(answer("vorda_recent", {{"limit", 0}})["notes"].size(), 1u);
  EXPECT_EQ(text_of("vorda_recent", {{"limit", 0}}).rfind("{\n  \"notes\": [\n    {\n      \"category\"", 0), 0u);
}

TEST_F(RecentTest, LimitsAndProjectFilter) {
  ASSERT_TRUE(taskstore::insert_project(*db, "Alpha", {"al"}, "mine").ok());
  // One note per minute gives 60 distinct times. Every third, from 0 to 57, belongs to the
  // project, which makes the 20 expected below.
  for (int i = 0; i < 60; ++i) {
    char ts[40];
    std::snprintf(ts, sizeof ts, "2026-01-01T00:%02d:00+00:00", i);
    note("n" + std::to_string(i), ts, "ready", i % 3 == 0 ? "proj::alpha" : "");
  }
  session("s", "2026-01-01", "paused");
  EXPECT_EQ(answer("vorda_recent")["notes"].size(), 10u);
  // Limits above 50 are lowered to 50 and not refused.
  EXPECT_EQ(answer("vorda_recent", {{"limit", 51}})["notes"].size(), 50u);
  EXPECT_EQ(answer("vorda_recent", {{"limit", 500}})["notes"].size(), 50u);
  // " AL " finds the project by its alias "al": surrounding spaces and case do not count.
  json filtered = answer("vorda_recent", {{"project", " AL "}, {"limit", 50}});
  EXPECT_EQ(filtered["notes"].size(), 20u);
  for (const auto& n : filtered["notes"]) EXPECT_EQ(n["project_id"], "proj::alpha");
  // The filter leaves sessions alone; this one has no project and is still listed.
  EXPECT_EQ(filtered["sessions"].size(), 1u);
  // A blank project means no filter, so the default of 10 notes applies.
  EXPECT_EQ(answer("vorda_recent", {{"project", "  "}})["notes"].size(), 10u);
  EXPECT_EQ(answer("vorda_recent", {{"project", "Beta"}}, /*failed=*/true),
            json::parse(R"({"error":"unknown project 'Beta'; known projects: Alpha"})"));
  EXPECT_EQ(call("vorda_recent", {{"limit", 10.0}}),
            json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: invalid type: floating point `10.0`, expected usize"})"));
}

TEST_F(RecentTest, LiveContextPrefersTheHearLog) {
  ASSERT_TRUE(store::insert_hear_log(*db, "first line", ago(std::chrono::seconds(120))).ok());
  ASSERT_TRUE(store::insert_hear_log(*db, "second line", ago(std::chrono::seconds(60))).ok());
  ASSERT_TRUE(store::insert_hear_log(*db, "too old", ago(std::chrono::seconds(1200))).ok());
  // This chunk is the newest row in the window, yet its words are left out, because chunks are
  // used only when the hear log has nothing to give.
  chunk("c1", "chunk words", ago(std::chrono::seconds(30)));
  EXPECT_EQ(answer("vorda_live_context"),
            json::parse(R"({"chunks":2,"live_session":null,"transcript":"first line second line","window_minutes":10})"));
  EXPECT_EQ(answer("vorda_live_context", {{"minutes", 30}})["chunks"], 3);
  // The line inserted last comes first: the transcript runs from oldest to newest by time, not by
  // insertion.
  EXPECT_EQ(answer("vorda_live_context", {{"minutes", 30}})["transcript"], "too old first line second line");
}

TEST_F(RecentTest, LiveContextFallsBackToChunksAndShowsTheLiveSession) {
  chunk("c1", "  alpha  ", ago(std::chrono::seconds(90)));
  chunk("c2", "   ", ago(std::chrono::seconds(80)));
  chunk("c3", "beta", ago(std::chrono::seconds(70)));
  chunk("c4", "ancient", ago(std::chrono::seconds(3600)));
  session("paused", "2026-01-01T00:00:00+00:00", "paused");
  // 0 minutes is raised to 1. The youngest chunk is 70 seconds old and only gets older while the
  // test runs, so it stays outside the 60 seconds.
  json r = answer("vorda_live_context", {{"minutes", 0}});
  EXPECT_EQ(r["window_minutes"], 1);
  EXPECT_EQ(r["chunks"], 0);  // one minute back: nothing
  r = answer("vorda_live_context", {{"minutes", 5}});
  // The blank chunk is counted but adds nothing to the transcript, not even a second space; the
  // other texts are trimmed.
  EXPECT_EQ(r["chunks"], 3);
  EXPECT_EQ(r["transcript"], "alpha beta");
  EXPECT_EQ(r["live_session"], nullptr);

  session("live", "2026-01-02T00:00:00+00:00", "live");
  // 721 is lowered to 720 minutes, 12 hours, which now takes in the chunk that is 3600 seconds
  // old.
  r = answer("vorda_live_context", {{"minutes", 721}});
  EXPECT_EQ(r["window_minutes"], 720);
  EXPECT_EQ(r["chunks"], 4);
  EXPECT_EQ(r["live_session"], json::parse(R"({"id":"live","started_at":"2026-01-02T00:00:00+00:00","status":"live",
                                               "summary":"Rolling live","title":"Title live"})"));
  EXPECT_EQ(text_of("vorda_live_context").rfind("{\n  \"chunks\": ", 0), 0u);
  // A negative number is refused when the arguments are read, so it is not raised to 1 as 0 is.
  EXPECT_EQ(call("vorda_live_context", {{"minutes", -5}})["message"],
            "failed to deserialize parameters: invalid value: integer `-5`, expected u64");
}

}  // namespace
}  // namespace vorda::mcp
