/*
 * Checks the order and timing of the start-up job and what the exit event does. The job reaches
 * its work through the callbacks in StartupCalls, and the tests replace these with ones that write
 * to a Recorder. Some tests run startup_job directly and record its pauses instead of waiting; one
 * sends the Ready event, which runs the job on another thread with real pauses. The Recorder is
 * therefore locked, and it must outlive the job because the callbacks hold a reference to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "app/startup.h"
#include "store/db.h"
#include "support/test_env.h"

namespace {

using namespace std::chrono_literals;
using vorda::app::NoteStatus;
using vorda::app::RunEvent;
using Clock = std::chrono::steady_clock;

// Every call the start-up job and the exit make, with when it came.
struct Recorder {
  // Guards `calls`, which the job's thread appends to while the test's thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Clock::time_point>> calls;
  void add(std::string what) {
    std::lock_guard lock(mu);
    calls.emplace_back(std::move(what), Clock::now());
    cv.notify_all();
  }
  bool wait_for(const std::string& what, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The condition is tested before the first wait, so a call recorded earlier still counts. The
    // result is false if the limit passes without it.
    return cv.wait_for(lock, limit, [&] {
      for (auto& c : calls)
        if (c.first == what) return true;
      return false;
    });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& c : calls) out.push_back(c.first);
    return out;
  }
  Clock::time_point at(const std::string& what) {
    std::lock_guard lock(mu);
    for (auto& c : calls)
      if (c.first == what) return c.second;
    // A name that was not recorded gives the clock's epoch, so wait for the call before taking its
    // time.
    return {};
  }
};

vorda::app::StartupCalls recording_calls(Recorder& r, std::vector<NoteStatus> notes, bool real_sleep) {
  vorda::app::StartupCalls c;
  c.start_pipeline = [&r](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>& db) {
    r.add(db ? "start_pipeline" : "start_pipeline without store");
  };
  c.resume_orphan_repo_indexes = [&r](const std::shared_ptr<vorda::store::Db>&) { r.add("resume_orphan_repo_indexes"); };
  // `notes` is captured by value because the callback outlives this function's parameter.
  c.list_notes = [&r, notes](vorda::store::Db&) -> vorda::Result<std::vector<NoteStatus>> {
    r.add("list_notes");
    return notes;
  };
  c.process_note = [&r](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>&,
                        const std::string& id) -> vorda::Status {
    r.add("process_note " + id);
    // One note fails on purpose, to show that the job goes on to the notes after it.
    if (id == "no-audio") return vorda::err("This note has no audio or transcript to reprocess.");
    return {};
  };
  c.stop_model_servers = [&r] { r.add("stop_model_servers"); };
  // With real pauses the default `sleep` stays in place, so no "sleep" entries appear among the
  // recorded names.
  if (!real_sleep) c.sleep = [&r](std::chrono::milliseconds d) { r.add("sleep " + std::to_string(d.count())); };
  return c;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
    app = vorda::runtime::App::create(nullptr);
    ASSERT_TRUE(vorda::app::setup_headless(*app).ok());
  }
  std::shared_ptr<vorda::runtime::App> app;
};

// Only the exact status "error" is retried, which selects b, e, no-audio and g. "Error" and "error
// " differ by a capital and a trailing space and are passed over.
const std::vector<NoteStatus> kNotes = {
    {"a", "done"},  {"b", "error"}, {"c", "Error"},    {"d", "error "},
    {"e", "error"}, {"no-audio", "error"}, {"f", "ready"}, {"g", "error"},
};

TEST_F(StartupTest, TheJobWaitsThenStartsThePipelineThenRetriesFailedNotesInListOrder) {
  Recorder r;
  vorda::app::startup_job(app, recording_calls(r, kNotes, false));
  EXPECT_EQ(r.names(), (std::vector<std::string>{"sleep 800", "start_pipeline", "resume_orphan_repo_indexes",
                                                 "sleep 2000", "list_notes", "process_note b", "process_note e",
                                                 "process_note no-audio", "process_note g"}));
}

TEST_F(StartupTest, ReadyStartsTheJobOnItsOwnThreadWithTheRealPauses) {
  Recorder r;
  auto calls = recording_calls(r, kNotes, true);
  // The handler does not wait for the job: the job holds at its first step until the handler
  // has returned, and says so should it never return.
  std::promise<void> returned;
  // A shared future can be copied into the callback, which a plain future cannot.
  std::shared_future<void> handler_done = returned.get_future().share();
  calls.start_pipeline = [&r, handler_done](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>& db) {
    r.add(db ? "start_pipeline" : "start_pipeline without store");
    // The wait is bounded, so a handler that runs the job itself does not hang the test: after 60
    // s the extra entry is recorded and the comparison of names below fails. The 90 s limit
    // further down leaves room for this.
    if (handler_done.wait_for(60s) != std::future_status::ready) r.add("the handler waited for the job");
  };
  // Taken before the event is sent, so the measured time cannot come out shorter than the job's
  // own pause.
  auto ready = Clock::now();
  vorda::app::on_run_event(*app, RunEvent::Ready, calls);
  returned.set_value();
  // This is the job's last recorded call, so the list of names is complete once it has come.
  ASSERT_TRUE(r.wait_for("process_note g", 90s));
  EXPECT_GE(r.at("start_pipeline") - ready, 800ms);
  EXPECT_GE(r.at("process_note b") - r.at("start_pipeline"), 2000ms);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"start_pipeline", "resume_orphan_repo_indexes", "list_notes",
                                                 "process_note b", "process_note e", "process_note no-audio",
                                                 "process_note g"}));
}

TEST_F(StartupTest, ExitStopsTheModelServersOnceAndOtherEventsDoNothing) {
  Recorder r;
  auto calls = recording_calls(r, {}, false);
  vorda::app::on_run_event(*app, RunEvent::Other, calls);
  vorda::app::on_run_event(*app, RunEvent::Exit, calls);
  // The list covers both events, so a single entry also shows that Other called nothing.
  EXPECT_EQ(r.names(), std::vector<std::string>{"stop_model_servers"});
}

TEST_F(StartupTest, AFailedListingEndsTheJobAndMissingPartsAreSkipped) {
  Recorder r;
  auto calls = recording_calls(r, {}, false);
  calls.list_notes = [&r](vorda::store::Db&) -> vorda::Result<std::vector<NoteStatus>> {
    r.add("list_notes");
    return vorda::err("no such table: notes");
  };
  vorda::app::startup_job(app, calls);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"sleep 800", "start_pipeline", "resume_orphan_repo_indexes",
                                                 "sleep 2000", "list_notes"}));
  // The program's own calls for parts not built yet only log; the job still ends.
  auto program = vorda::app::program_startup_calls();
  // Without this the job would really pause for 800 + 2000 ms.
  program.sleep = [](std::chrono::milliseconds) {};
  vorda::app::startup_job(app, program);
  vorda::app::on_run_event(*app, RunEvent::Exit, program);
}

}  // namespace
