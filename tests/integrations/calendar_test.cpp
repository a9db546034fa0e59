// The calendar fetch against a loopback scheduling service: the feed, its fallbacks to the
// MCP endpoint, the bookings and day notes, and the service key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "integrations/calendar.h"
#include "integrations/scheduling.h"
#include "integrations/service_http.h"
#include "store/db.h"
#include "store/secrets.h"
#include "support/http_peer.h"
#include "support/test_env.h"

namespace vorda::integrations {
namespace {

using nlohmann::json;

// The scheduling service: the feed and the MCP endpoint answer from the test's scripts.
struct Scheduling {
  // Scripts the peer and points the integrations at it; both handlers record each request in
  // `seen` in arrival order. The peer answers on its own thread, so the handlers lock `mutex`
  // around the shared members.
  Scheduling() {
    peer.server().Get("/api/fenlow/calendar", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The entry shows which header carried the key: "x:" plus the value for X-Api-Key, otherwise
      // the Authorization value as it was sent, such as "Bearer key-123".
      seen.push_back("feed " + req.get_param_value("from") + " " + req.get_param_value("to") + " " +
                     (req.has_header("X-Api-Key") ? "x:" + req.get_header_value("X-Api-Key")
                                                  : req.get_header_value("Authorization")));
      res.status = feed_status;
      res.set_content(feed_body, "application/json");
    });
    peer.server().Post("/api/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      auto rpc = json::parse(req.body);
      const std::string tool = rpc["params"]["name"];
      seen.push_back("mcp " + tool + " " + rpc["params"]["arguments"].dump());
      bodies.push_back(req.body);
      auto it = tools.find(tool);
      // A tool without a script answers 500 with an empty body, so leaving one out of `tools` is
      // how a test makes that call fail.
      res.status = it == tools.end() ? 500 : 200;
      res.set_content(it == tools.end() ? "" : it->second, "text/event-stream");
    });
    peer.start();
    set_service_overrides(peer.url(""), "");
    auto r = store::open_db(testing::fresh_dir("cal") / "vorda.db");
    EXPECT_TRUE(r.ok());
    db = *r;
  }
  // The override outlives any one test, so it is cleared here, before the peer it points to is
  // destroyed.
  ~Scheduling() { set_service_overrides("", ""); }

  // An event-stream answer of the MCP endpoint carrying the tool's text.
  static std::string stream(const std::string& text) {
    // The tool's text sits as a string inside the JSON-RPC answer, so a JSON list passed in is
    // encoded twice and has to be parsed twice.
    json answer{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
    return "event: message\r\ndata: " + answer.dump() + "\r\n\r\n";
  }

  std::mutex mutex;
  std::vector<std::string> seen;
  std::vector<std::string> bodies;
  int feed_status = 200;
  std::string feed_body = R"({"events":[]})";
  std::map<std::string, std::string> tools;
  std::shared_ptr<store::Db> db;
  // Declared last, so it is destroyed first, while the mutex, scripts and logs its handlers refer
  // to still exist.
  testing::HttpPeer peer;
};

// Noon local time on the day. tm counts years from 1900 and months from 0, and tm_isdst -1 leaves
// daylight saving to mktime. The requests expected for it run from 2025-03-03 to 2025-03-05, one
// day either side.
std::time_t march_4_2025() {
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(Calendar, NoKeyMakesNoRequest) {
  Scheduling s;
  for (const char* key : {"", "   "}) {
    if (*key) {
      // Written straight to the store, past set_kelpwise_key, so the fetch itself has to treat a
      // blank key as none.
      ASSERT_TRUE(store::set_secret(*s.db, "kelpwise_mcp_key", key).ok());
    }
    auto r = fetch_calendar(*s.db);
    EXPECT_EQ(vorda::json::to_text(r),
              R"({"ok":false,"reason":"no_key","message":"Paste your KelpWise MCP key in settings to attach a job.","events":[]})");
  }
  EXPECT_TRUE(s.seen.empty());
}

TEST(Calendar, FallsBackToTheMcpEndpointForBookingsAndDayNotes) {
  Scheduling s;
  ASSERT_TRUE(set_kelpwise_key(*s.db, " key-123 ").ok());
  s.feed_status = 403;
  // The error text matters: this 403 on both headers leads on to the MCP endpoint, while a 403
  // saying "bad key" ends as bad_key after the same two feed requests.
  s.feed_body = R"({"error":"Not Authenticated"})";
  // Only 42 becomes an event: 41 is cancelled. Its blank title, empty end and partly empty address
  // and people exercise the defaults checked below.
  json bookings = json::array({
      {{"id", 41}, {"scheduledDate", "2025-03-04T09:00:00-05:00"}, {"status", "Cancelled"}},
      {{"id", 42}, {"title", "  "}, {"scheduledDate", "2025-03-04T08:00:00-05:00"}, {"scheduledEndDate", ""},
       {"jobberAddressSnapshot", {{"street1", " 1 Main St "}, {"city", ""}, {"province", "ON"}}},
       {"jobberAssignedUserSnapshot", json::array({{{"name", " Ann "}}, {{"name", ""}}})}},
      {{"id", "43"}, {"scheduledDate", "x"}},  // does not read: left out
  });
  s.tools["list_bookings"] = Scheduling::stream(bookings.dump());
  // api_request is not scripted: the day notes fail, which only means none.
  auto r = fetch_calendar(*s.db, march_4_2025());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.reason, "ok");
  EXPECT_EQ(r.message, "1 item(s) nearby.");
  ASSERT_EQ(r.events.size(), 1u);
  const auto& e = r.events[0];
  EXPECT_EQ(e.id, "booking:42");
  EXPECT_EQ(e.title, "Booking 42");
  EXPECT_EQ(e.end, e.start);
  EXPECT_EQ(e.address, "1 Main St, ON");
  EXPECT_EQ(e.people, std::vector<std::string>{"Ann"});
  EXPECT_EQ(e.url, s.peer.url("/schedules/42"));
  // The whole order of fallbacks: the feed with a bearer header, the feed again with X-Api-Key,
  // then the bookings tool and the day notes. The key was saved with blanks around it and is sent
  // without them.
  ASSERT_EQ(s.seen.size(), 4u);
  EXPECT_EQ(s.seen[0], "feed 2025-03-03 2025-03-05 Bearer key-123");
  EXPECT_EQ(s.seen[1], "feed 2025-03-03 2025-03-05 x:key-123");
  EXPECT_EQ(s.seen[2], R"(mcp list_bookings {"endDate":"2025-03-05","startDate":"2025-03-03"})");
  EXPECT_EQ(s.seen[3], R"(mcp api_request {"method":"GET","path":"/api/day-notes?start=2025-03-03&end=2025-03-05"})");
  // Checks the start of the raw body. nlohmann's objects keep their keys sorted, hence "id" before
  // "jsonrpc" and "arguments" ahead of the tool's name.
  EXPECT_EQ(s.bodies[0].rfind(R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)", 0), 0u);
}

TEST(Calendar, OutcomesBecomeTheirMessages) {
  struct Case {
    int status;
    std::string body;
    std::string reason;
    std::string message;
    // Requests of both endpoints together: a 400 stops after one, a refused key is tried with the
    // second header too.
    std::size_t requests;
  } cases[] = {
      {400, R"({"message":"from after to"})", "bad_dates", "Calendar dates were rejected. from after to", 1},
      {403, R"({"error":"bad key"})", "bad_key", "Key invalid — paste your KelpWise MCP key in settings. (bad key)", 2},
      {200, "not json", "ok", "", 0},
      {200, R"({"events":[{"id":"b","title":"B","start":"2025-03-05","end":"e"},)"
            R"({"id":"m","kind":"meeting","title":"M","start":"1","end":"e"},)"
            R"({"id":"a","kind":"dayNote","title":"A","start":"2025-03-04T09:00","end":"e"},)"
            R"({"id":"c","kind":"booking","title":"C","start":"2025-03-04","end":"e"}]})",
       "ok", "3 item(s) nearby.", 1},
  };
  for (const auto& c : cases) {
    // A new service and database for each case, so `seen` counts that case's requests alone.
    Scheduling s;
    ASSERT_TRUE(set_kelpwise_key(*s.db, "k").ok());
    s.feed_status = c.status;
    s.feed_body = c.body;
    auto r = fetch_calendar(*s.db);
    if (c.body == "not json") {
      // Unreadable feed answers on both headers, then an MCP endpoint that fails.
      EXPECT_EQ(r.reason, "unreachable");
      // With no tool scripted the MCP endpoint gives 500 and no body, so the message ends in the
      // blank after the status.
      EXPECT_EQ(r.message, "Couldn't reach KelpWise. HTTP 500 ");
      continue;
    }
    EXPECT_EQ(r.reason, c.reason) << c.body;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(s.seen.size(), c.requests);
    if (r.ok) {
      ASSERT_EQ(r.events.size(), 3u);
      // Sorted by start, with the bare date 2025-03-04 ahead of 2025-03-04T09:00. The meeting "m"
      // is dropped, and "b", which has no kind, stays.
      EXPECT_EQ(r.events[0].id, "c");
      EXPECT_EQ(r.events[1].id, "a");
      EXPECT_EQ(r.events[2].id, "b");
    }
  }
}

// An "error" member decides the outcome even when it is null and a result stands beside it. The
// last case is plain JSON after blanks, with no event-stream framing, and is still read.
TEST(Calendar, McpAnswersAreClassified) {
  Scheduling s;
  struct Case {
    std::string answer;
    OutcomeKind kind;
    std::string text;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"Invalid API key"}})", OutcomeKind::bad_key, "Invalid API key"},
      {R"({"error":{"code":-1}})", OutcomeKind::unreachable, "MCP error"},
      {R"({"error":null,"result":{"content":[{"text":"x"}]}})", OutcomeKind::unreachable, "MCP error"},
      {R"({"result":{"content":[]}})", OutcomeKind::unreachable, "empty MCP result"},
      {R"({"result":{"content":[{"text":""}]}})", OutcomeKind::unreachable, "empty MCP result"},
      {"  " + json{{"result", {{"content", json::array({{{"text", "[1]"}}})}}}}.dump(), OutcomeKind::ok, ""},
  };
  for (const auto& c : cases) {
    s.tools["t"] = c.answer;
    auto r = call_kelpwise_mcp("k", "t", json::object());
    EXPECT_EQ(r.kind, c.kind) << c.answer;
    EXPECT_EQ(r.text, c.text) << c.answer;
  }
  s.tools["t"] = "{";
  // Only the prefix is compared, as the rest is the parser's own wording.
  EXPECT_EQ(call_kelpwise_mcp("k", "t", json::object()).text.rfind("MCP JSON: ", 0), 0u);
}

// A first line "HTTP <status>" is split from the list below it, and a missing body counts as "[]".
// In "HTTP x" the status is no number, so it is no failure and [3] is read.
TEST(Calendar, ToolListTexts) {
  struct Case {
    std::string text;
    OutcomeKind kind;
    std::string detail;  // the failure text, or the list's JSON
  } cases[] = {
      {"HTTP 200\n[1,2]", OutcomeKind::ok, "[1,2]"},
      {"HTTP 404 Not Found\n{\"e\":1}", OutcomeKind::unreachable, "HTTP 404 {\"e\":1}"},
      {"HTTP 401", OutcomeKind::bad_key, "[]"},
      {"HTTP 200", OutcomeKind::ok, "[]"},
      {" [] ", OutcomeKind::ok, "[]"},
      {"HTTP x\n[3]", OutcomeKind::ok, "[3]"},
  };
  for (const auto& c : cases) {
    auto r = parse_tool_list_text(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.ok() ? json(r.value).dump() : r.text, c.detail) << c.text;
  }
  // Valid JSON that is not a list fails as well.
  EXPECT_EQ(parse_tool_list_text("{}").text.rfind("calendar JSON: ", 0), 0u);
}

// Toronto gives -05:00 in March and -04:00 in July, so the offset must come from the note's date,
// not from today. A date not written as YYYY-MM-DD is passed through as both start and end.
TEST(Calendar, DayNotesTakeTheMachineOffsetOfTheirDate) {
  struct Case {
    const char* tz;
    std::string date;
    std::string start;
    std::string end;
  } cases[] = {
      {"America/Toronto", "2025-03-04", "2025-03-04T00:00:00-05:00", "2025-03-04T23:59:59-05:00"},
      {"America/Toronto", "2025-07-04", "2025-07-04T00:00:00-04:00", "2025-07-04T23:59:59-04:00"},
      {"UTC", "2025-03-04", "2025-03-04T00:00:00+00:00", "2025-03-04T23:59:59+00:00"},
      {"UTC", "2025-3-4", "2025-3-4", "2025-3-4"},
  };
  const char* old = std::getenv("TZ");
  // Copied before the loop, because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library take up the new TZ before local times are worked out.
    tzset();
    auto e = day_note_event(DayNoteRow{5, c.date, "  pick up keys "});
    EXPECT_EQ(e.title, "pick up keys");
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.end, c.end);
    EXPECT_TRUE(e.allDay);
    EXPECT_EQ(e.id, "dayNote:5");
  }
  // An unset TZ and an empty one mean different zones, so an unset one is removed again. Later
  // tests in this process use local time too.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(Calendar, KeySettings) {
  Scheduling s;
  EXPECT_EQ(vorda::json::to_text(get_kelpwise_settings(*s.db)), R"({"hasKey":false,"keyHint":""})");
  ASSERT_TRUE(set_kelpwise_key(*s.db, " abcdé12 ").ok());
  // The hint is the last four characters, not bytes: "é" takes two bytes in UTF-8, so four bytes
  // would give only "é12".
  EXPECT_EQ(get_kelpwise_settings(*s.db), (KelpwiseSettings{true, "dé12"}));
  // Saving a blank key succeeds and leaves the stored one in place.
  auto kept = set_kelpwise_key(*s.db, "  ");
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->hasKey);
}

}  // namespace
}  // namespace vorda::integrations
