// The integrations' requests to web services that echo them back, in an error page or in the
// members of an answer and in every form a peer may write them in: the key, token or join code
// a request carried comes out in no error text, answer or log line.
#include <gtest/gtest.h>

#include "integrations/calendar.h"
#include "integrations/notes_door.h"
#include "integrations/service_http.h"
#include "integrations/team_sync.h"
#include "records/calendar_event.h"
#include "store/db.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "support/echo_peer.h"
#include "support/log_capture.h"
#include "support/secret_forms.h"
#include "support/test_env.h"

namespace vorda::integrations {
namespace {

using testing::EchoPeer;

constexpr const char* kKey = "kw_live/5b2e+8f61=c0d94a7e";
constexpr const char* kToken = "sync_tok/93c1+f0aa=7d";
constexpr const char* kCode = "JOIN-7Q4K-2M9X";

class EchoedSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = store::open_db(testing::fresh_dir("echo") / "vorda.db");
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
    set_service_overrides(echo.url(""), "");
  }
  void TearDown() override { set_service_overrides("", ""); }

  // No piece of any of the secrets, in any form.
  static bool clean(const std::string& text) {
    for (const char* secret : {kKey, kToken, kCode})
      if (!testing::shown_piece(text, secret).empty()) return false;
    return true;
  }

  EchoPeer echo;
  std::shared_ptr<store::Db> db;
};

TEST_F(EchoedSecrets, TeamSyncNeverShowsItsTokenOrJoinCode) {
  echo.for_every_echo([&] {
    ASSERT_TRUE(leave_sync_team(*db).ok());
    const Status joined = join_sync_team(*db, echo.url(""), kCode, "laptop");
    if (!joined.ok()) {
      EXPECT_TRUE(clean(joined.error())) << joined.error();
    }
    ASSERT_TRUE(save_sync_settings(*db, echo.url(""), kToken, "crew", "Crew").ok());
    const auto minted = mint_join_code(*db);
    if (!minted.ok()) {
      EXPECT_TRUE(clean(minted.error())) << minted.error();
    }
    const auto synced = push_pull_sync(*db);
    if (!synced.ok()) {
      EXPECT_TRUE(clean(synced.error())) << synced.error();
    }
  });
}

TEST_F(EchoedSecrets, TheCalendarNeverShowsTheKey) {
  ASSERT_TRUE(set_kelpwise_key(*db, kKey).ok());
  echo.for_every_echo([&] {
    const CalendarFetchResult r = fetch_calendar(*db);
    EXPECT_TRUE(clean(r.message)) << r.message;
    EXPECT_TRUE(clean(vorda::json::to_text(r)));
  });
}

TEST_F(EchoedSecrets, TheNotesDoorLogsNoKey) {
  ASSERT_TRUE(set_kelpwise_key(*db, kKey).ok());
  ASSERT_TRUE(store::upsert_ready_note(*db, "n1", "", "2026-01-01T00:00:00+00:00", "Gutter", "Work",
                                       "New brackets.", "", {}, {}, {}, 40)
                  .ok());
  records::CalendarEvent e;
  e.id = "ev1";
  e.title = "Job";
  e.start = "2026-01-01";
  e.end = "2026-01-01";
  e.projectId = 42;
  ASSERT_TRUE(store::set_note_calendar_json(*db, "n1", records::write_calendar_event_json(e)).ok());
  testing::LogCapture log("calendar");
  echo.for_every_echo([&] {
    const int before = echo.requests();
    push_note_to_notes_door(*db, "n1");
    EXPECT_EQ(echo.requests(), before + 1);
  });
  EXPECT_FALSE(log.lines().empty());
  for (const std::string& line : log.lines()) EXPECT_TRUE(clean(line)) << line;
}

}  // namespace
}  // namespace vorda::integrations
