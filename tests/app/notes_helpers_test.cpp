/*
 * Checks two helpers against a real database in a new data folder: loading the title and summary
 * of cited notes, and the start-up job's choice of failed notes to retry. The fixture does a
 * headless setup and keeps the database that the App's state holds, so rows inserted by a test are
 * the ones the code under test reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/setup.h"
#include "app/startup.h"
#include "organizer/ask_helpers.h"
#include "store/db.h"
#include "store/notes.h"
#include "support/test_env.h"

namespace {

// APPDATA must point at the new folder before setup runs, because setup opens the database there.
class NotesHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
    app = vorda::runtime::App::create(nullptr);
    ASSERT_TRUE(vorda::app::setup_headless(*app).ok());
    db = app->state()->db;
  }
  // Inserts the row directly, so a test can choose any status, date and flags. Title and summary
  // are built from the id: "n1" gets "title n1" and "summary n1".
  void add_note(const std::string& id, const std::string& created, const std::string& status, int trashed = 0,
                int pinned = 0) {
    auto r = db->run([&](vorda::store::Conn& c) -> vorda::Status {
      c.execute(
          "INSERT INTO notes (id, created_at, status, title, summary, transcript, trashed, pinned) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'words', ?6, ?7)",
          id, created, status, "title " + id, "summary " + id, trashed, pinned);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::shared_ptr<vorda::runtime::App> app;
  std::shared_ptr<vorda::store::Db> db;
};

TEST_F(NotesHelpersTest, CitedNotesThatCannotBeReadAreLeftOut) {
  add_note("n1", "2026-01-01T00:00:00+00:00", "ready");
  add_note("n2", "2026-01-02T00:00:00+00:00", "ready");
  add_note("n3", "2026-01-03T00:00:00+00:00", "ready");
  std::vector<vorda::records::NoteListItem> rows(3);
  rows[0].id = "n1";
  rows[1].id = "n2";
  rows[2].id = "n3";
  // The row list still names n2, so the loader meets an id whose note is gone.
  ASSERT_TRUE(vorda::store::delete_note_forever(*db, "n2").ok());
  auto pairs = vorda::organizer::load_cited_notes(*db, rows);
  // The missing note is skipped without failing the rest, and the others keep the order of the row
  // list.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"title n1", "summary n1"},
                                                                      {"title n3", "summary n3"}}));
  EXPECT_TRUE(vorda::organizer::load_cited_notes(*db, {}).empty());
}

TEST_F(NotesHelpersTest, TheStartUpJobRetriesExactlyTheFailedNotesOutsideTheTrashInListOrder) {
  add_note("old-error", "2026-01-01T00:00:00+00:00", "error");
  add_note("ready", "2026-01-02T00:00:00+00:00", "ready");
  add_note("trashed-error", "2026-01-03T00:00:00+00:00", "error", 1);
  add_note("new-error", "2026-01-04T00:00:00+00:00", "error");
  // Status is compared with its exact case, so "Error" is not retried.
  add_note("capital", "2026-01-05T00:00:00+00:00", "Error");
  // Has the oldest date of all, so only its pin can put it first.
  add_note("pinned-error", "2025-06-01T00:00:00+00:00", "error", 0, 1);
  std::vector<std::string> processed;
  auto calls = vorda::app::program_startup_calls();
  // Takes the waits out of the job so that the test doesn't sit through them.
  calls.sleep = [](std::chrono::milliseconds) {};
  calls.process_note = [&](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>&, const std::string& id) {
    processed.push_back(id);
    return vorda::Status{};
  };
  vorda::app::startup_job(app, calls);
  // Pinned first, then newest to oldest: January 4 comes before January 1. The job has finished by
  // the time it returns, so the list can be read at once.
  EXPECT_EQ(processed, (std::vector<std::string>{"pinned-error", "new-error", "old-error"}));
}

}  // namespace
