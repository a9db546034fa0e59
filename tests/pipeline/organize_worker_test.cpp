// The organize worker's ticks and the session finisher on a real store. Until the
// organizer's pass is wired in, the passes here are functions that write through the real
// store as a pass does (or fail as a pass can).
#include "pipeline/organize_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "pipeline/pipeline_fixture.h"
#include "pipeline/session_finisher.h"
#include "runtime/pipeline_state.h"
#include "store/organize_state.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vorda::Status;
using vorda::pipeline::OrganizeSession;
using vorda::pipeline::OrganizeWorker;
using vorda::pipeline::OrganizeWorkerOptions;

// Enough text for a pass to be run, unlike the short "Hmm, okay." further down. It is plain ASCII,
// so the byte size that file_all saves equals the character count.
const std::string k50 = "We agreed to ship the kestrel release on Friday morning.";

// A pass that files the whole transcript as organized, as the organizer's pass ends.
Status file_all(vorda::store::Db& db, const std::string& id) {
  auto in = vorda::store::get_session_organize_input(db, id);
  if (!in) return std::move(in).take_error();
  return vorda::store::save_session_organize_result(db, id, "T", "S", {}, {}, {},
                                                    static_cast<std::int64_t>(in->live_transcript.size()));
}

// Answers from a script, one per call; records the sessions it was called for.
struct ScriptedPass {
  std::mutex mu;
  std::deque<std::string> script;  // "" = success (files everything), "keep" = success without filing, else error
  std::vector<std::string> calls;
  // The returned function keeps a pointer to this object, so the object must outlive the worker or
  // finisher that calls it.
  OrganizeSession fn() {
    return [this](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>& db, const std::string& id) -> Status {
      std::string next;
      {
        // A finisher may call from another thread, so the record and the script change under the
        // lock, which is released again before the database is written.
        std::lock_guard lock(mu);
        calls.push_back(id);
        // Once the script has run out, next stays empty and the call files everything.
        if (!script.empty()) {
          next = script.front();
          script.pop_front();
        }
      }
      if (next.empty()) return file_all(*db, id);
      // The organized count doesn't move, so the session still has a tail for the next tick.
      if (next == "keep") return {};
      return vorda::err(next);
    };
  }
};

// A pass that blocks until released, counting how many run at once.
struct GatedPass {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0, calls = 0;
  OrganizeSession fn() {
    return [this](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>& db, const std::string& id) -> Status {
      std::unique_lock lock(mu);
      ++calls;
      most = std::max(most, ++running);
      cv.notify_all();
      // release leaves open set, so calls that come after it go straight through.
      cv.wait(lock, [&] { return open; });
      --running;
      // The write happens outside the lock, so wait_calls and release aren't held up by the
      // database.
      lock.unlock();
      return file_all(*db, id);
    };
  }
  void wait_calls(int n) {
    std::unique_lock lock(mu);
    // A timeout isn't reported here; the test goes on after 10 seconds instead of hanging.
    cv.wait_for(lock, 10s, [&] { return calls >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class Organize : public vorda::testing::PipelineTest {
 protected:
  OrganizeWorker worker_with(OrganizeSession fn, std::int64_t now = 1'800'000'000) {
    OrganizeWorkerOptions o;
    o.organize = std::move(fn);
    // The clock stands still, so a limit such as the 600 seconds of the activity test can be hit
    // to the second.
    o.now_secs = [now] { return now; };
    return OrganizeWorker(o);
  }
};

TEST_F(Organize, LiveSessionActiveFollowsSessionsAndRecentActivity) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* status;  // of the one session, or nullptr for none
    std::int64_t activity;
    bool want;
  };
  // Activity 600 seconds ago still counts and 601 doesn't. A paused session counts like a live
  // one, while an ended one, none at all or an activity time of 0 gives false.
  const std::vector<Case> cases{
      {"live", now - 600, true},    {"live", now - 601, false}, {"paused", now - 10, true},
      {"live", 0, false},           {"ended", now - 10, false}, {nullptr, now - 10, false},
  };
  ScriptedPass pass;
  auto worker = worker_with(pass.fn(), now);
  for (const auto& c : cases) {
    sql("DELETE FROM sessions");
    if (c.status) session("s", c.status);
    vorda::runtime::set_last_transcript_activity(c.activity);
    // The flag starts at the opposite of the wanted value, so the tick has to write it; a tick
    // that did nothing would fail each row.
    vorda::runtime::set_live_session_active(!c.want);
    worker.tick(*app, db);
    EXPECT_EQ(vorda::runtime::live_session_active(), c.want)
        << (c.status ? c.status : "none") << " " << now - c.activity;
  }
  // The flag is process-wide and would carry over into later tests.
  vorda::runtime::set_live_session_active(false);
}

TEST_F(Organize, ThreeSoftFailuresGiveTheTailUpQuietly) {
  session("s", "live", k50);
  ScriptedPass pass;
  const std::string error = "JSON parse error: expected value at line 1 column 1";
  pass.script = {error, error, error};
  auto worker = worker_with(pass.fn());
  // Each soft failure refreshes the session on the page but raises no error there. The third one
  // reaches the limit and marks the tail as given up.
  for (int i = 0; i < 3; ++i) worker.tick(*app, db);
  EXPECT_EQ(events->count("session-updated"), 3u);
  EXPECT_EQ(events->count("pipeline-error"), 0u);
  EXPECT_EQ(session_field("s", "organize_gave_up"), "1");
  EXPECT_EQ(session_field("s", "organize_fails"), "3");
  EXPECT_EQ(logs->count("organizer soft-fail: " + error), 1u);  // written once, then counted
  EXPECT_TRUE(logs->saw("organize failed 3x for s; skipping the unorganizable transcript tail: " + error));
  // Given up: not listed again until the transcript grows.
  worker.tick(*app, db);
  EXPECT_EQ(pass.calls.size(), 3u);
  // Giving up clears the worker's own count, while the stored organize_fails was left at 3.
  EXPECT_EQ(worker.failures("s"), 0u);
}

TEST_F(Organize, AModelThatCannotAnswerAllSessionLongIsLoggedOnceAndCountedWhenItAnswers) {
  session("s", "live", k50);
  ScriptedPass pass;
  const std::string missing = "Cloud brain isn't ready — Sign in.";
  const std::string soft = "Organizer JSON unusable: no topics";
  // Rounds one to three fail with the missing model and the fourth with the soft error.
  for (int i = 0; i < 12; ++i) pass.script.push_back(i < 9 ? missing : soft);
  auto worker = worker_with(pass.fn());
  // Four times three failures; the transcript grows between the give-ups, as it does while live.
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) worker.tick(*app, db);
    // A session that was given up is listed again only when its transcript grows, so without this
    // the later rounds would make no calls.
    sql("UPDATE sessions SET live_transcript = live_transcript || ?2 WHERE id=?1", "s", " " + k50);
  }
  EXPECT_EQ(pass.calls.size(), 12u);
  const std::string gave_up = "organize failed 3x for s; skipping the unorganizable transcript tail: ";
  // The missing model's state, written once and closed with its count when the soft failure's began.
  EXPECT_EQ(logs->count(gave_up + missing), 2u);
  // Three give-ups leave two lines: the first one, and this closing one, which holds the same text
  // and ends in the repeat count.
  EXPECT_TRUE(logs->saw(gave_up + missing + " (repeated 3 times)"));
  EXPECT_EQ(logs->count(gave_up + soft), 1u);
  EXPECT_EQ(logs->count("organizer soft-fail: " + soft), 1u);
  EXPECT_EQ(events->count("pipeline-error"), 9u);  // the page keeps hearing why

  pass.script = {""};
  worker.tick(*app, db);
  EXPECT_TRUE(logs->saw("organizer soft-fail: " + soft + " (repeated 3 times)"));
  EXPECT_EQ(logs->count(gave_up), 3u);  // a state written once is closed without a count
}

TEST_F(Organize, ASuccessStartsTheCountAfresh) {
  session("s", "live", k50);
  ScriptedPass pass;
  const std::string soft = "Organizer JSON unusable: no topics";
  // "keep" succeeds without filing, so the tail is still listed afterwards; filing it would leave
  // nothing to fail on. Without the reset, the fourth tick would bring the third failure and give
  // the tail up too early.
  pass.script = {soft, soft, "keep", soft, soft, soft};
  auto worker = worker_with(pass.fn());
  for (int i = 0; i < 5; ++i) worker.tick(*app, db);
  EXPECT_EQ(worker.failures("s"), 2u);
  EXPECT_EQ(session_field("s", "organize_gave_up"), "0");
  EXPECT_EQ(session_field("s", "organize_fails"), "2");  // the success cleared the stored count
  worker.tick(*app, db);
  EXPECT_EQ(session_field("s", "organize_gave_up"), "1");
}

TEST_F(Organize, OtherFailuresReachThePage) {
  session("a", "live", k50, "whisper", "2026-12-01T10:00:00+00:00");
  session("b", "live", k50, "whisper", "2026-12-01T09:00:00+00:00");
  ScriptedPass pass;
  // Neither error is a soft one, so both reach the page. The 401 is turned into a readable
  // sentence there, while the other text passes unchanged.
  pass.script = {"database is locked", "cloud engine request failed: HTTP 401 from api.openai.com"};
  auto worker = worker_with(pass.fn());
  worker.tick(*app, db);
  EXPECT_EQ(pass.calls, (std::vector<std::string>{"a", "b"}));  // newest first
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"session-updated \"a\"", "pipeline-error \"database is locked\"",
                                                     "session-updated \"b\"",
                                                     "pipeline-error \"That key was not accepted.\""}));
  EXPECT_EQ(session_field("a", "organize_error"), "database is locked");
}

TEST_F(Organize, AGoneSessionIsSkippedWithoutAWord) {
  session("s", "live", k50);
  ScriptedPass pass;
  // The row is still there: the error text alone makes the worker treat the session as gone, with
  // no event and no stored failure.
  pass.script = {"Session not found."};
  auto worker = worker_with(pass.fn());
  worker.tick(*app, db);
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(logs->saw("organize skipped; s is gone"));
  EXPECT_EQ(session_field("s", "organize_fails"), "0");
  EXPECT_EQ(session_field("s", "organize_error"), "");
}

TEST_F(Organize, ASessionBeingOrganizedIsSkippedNotCounted) {
  session("s", "ended", k50);
  GatedPass gate;
  std::thread finisher([&] {
    vorda::pipeline::FinisherOptions o;
    o.organize = gate.fn();
    vorda::pipeline::finish_session(*app, db, "s", o);
  });
  // The tick must not start before the finisher is inside its pass, or the worker could take the
  // session itself.
  gate.wait_calls(1);
  ScriptedPass pass;
  pass.script = {"JSON parse error: x"};
  auto worker = worker_with(pass.fn());
  worker.tick(*app, db);
  EXPECT_TRUE(pass.calls.empty());
  EXPECT_EQ(worker.failures("s"), 0u);
  gate.release();
  finisher.join();
  EXPECT_EQ(vorda::pipeline::organize_passes_running(), 0u);
}

// ---- the session finisher ----

TEST_F(Organize, AFinisherMarksASessionWithoutSpeech) {
  // Too short to count as speech, so the finisher stores the fixed summary, tells the page once
  // and doesn't ask for a pass.
  session("s", "ended", "Hmm, okay.");
  ScriptedPass pass;
  vorda::pipeline::FinisherOptions o;
  o.organize = pass.fn();
  vorda::pipeline::finish_session(*app, db, "s", o);
  EXPECT_EQ(session_field("s", "summary"), "No speech in this recording.");
  EXPECT_EQ(event_lines(), std::vector<std::string>{"session-updated \"s\""});
  EXPECT_TRUE(pass.calls.empty());
}

TEST_F(Organize, AFinisherWaitsForTheRunningPassThenRunsItsOwn) {
  session("s", "ended", k50);
  GatedPass gate;
  std::thread first([&] {
    vorda::pipeline::run_organize_pass(*app, db, "s", gate.fn(), vorda::pipeline::PassWait::Skip);
  });
  gate.wait_calls(1);
  sql("UPDATE sessions SET live_transcript = live_transcript || ' And then the budget came up again.'");
  ScriptedPass pass;
  vorda::pipeline::FinisherOptions o;
  o.organize = pass.fn();
  std::thread second([&] { vorda::pipeline::finish_session(*app, db, "s", o); });
  // This gives the second thread time to reach its wait; a finisher that didn't wait would
  // normally have called its pass by then.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(pass.mu);
    EXPECT_TRUE(pass.calls.empty());  // still waiting for the first pass
  }
  gate.release();
  first.join();
  second.join();
  EXPECT_EQ(pass.calls, std::vector<std::string>{"s"});
  EXPECT_EQ(gate.most, 1);
}

TEST_F(Organize, OneFinisherPerSession) {
  session("s", "ended", k50);
  GatedPass gate;
  vorda::pipeline::FinisherOptions o;
  o.organize = gate.fn();
  EXPECT_TRUE(vorda::pipeline::start_session_finisher(*app, db, "s", o));
  gate.wait_calls(1);
  {
    // A second end while the first finisher runs is routine: the log file has it only at debug level.
    vorda::testing::LogCapture all("pipeline", spdlog::level::debug);
    EXPECT_FALSE(vorda::pipeline::start_session_finisher(*app, db, "s", o));
    EXPECT_EQ(all.levels("a finisher of s runs already"), std::vector<spdlog::level::level_enum>{spdlog::level::debug});
  }
  EXPECT_EQ(vorda::pipeline::finishers_running(), 1u);
  gate.release();
  // The finisher runs in the background and still uses gate, a local of this test, so the test
  // waits for it to end before gate goes out of scope.
  vorda::testing::wait_until([] { return vorda::pipeline::finishers_running() == 0; });
  EXPECT_EQ(vorda::pipeline::finishers_running(), 0u);
  EXPECT_EQ(gate.calls, 1);
  // "T" is the title file_all writes, so the one pass ran to its end.
  EXPECT_EQ(session_field("s", "title"), "T");
}

TEST_F(Organize, AFinisherOrganizesWhatItHasAfterWaitingLongEnough) {
  session("s", "ended", k50);
  // Nothing here moves the clip out of "transcribing", so only the poll limit can end the wait.
  clip("stuck", "s", "/nowhere.wav", "", "", "transcribing");
  ScriptedPass pass;
  int sleeps = 0;
  vorda::pipeline::FinisherOptions o;
  o.organize = pass.fn();
  o.clip_polls = 3;
  // Takes the place of the real wait of 500 ms a poll, so the test loses no time. It returns true
  // each time, and all three polls are used.
  o.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, 500ms);
    ++sleeps;
    return true;
  };
  vorda::pipeline::finish_session(*app, db, "s", o);
  EXPECT_EQ(sleeps, 3);
  EXPECT_TRUE(logs->saw("gave up waiting for clips on s; organizing what we have"));
  EXPECT_EQ(pass.calls, std::vector<std::string>{"s"});
}

TEST_F(Organize, AFinisherReportsItsFailureButKeepsNoCount) {
  struct Case {
    std::string error;
    std::vector<std::string> events;
    std::string log;
  };
  // A soft failure only refreshes the session and is logged, another failure also reaches the page
  // as an error, and a missing note is treated as a gone session and sends nothing.
  const std::vector<Case> cases{
      {"JSON parse error: y", {"session-updated \"s\""}, "organizer soft-fail on kick: JSON parse error: y"},
      {"disk I/O error", {"session-updated \"s\"", "pipeline-error \"disk I/O error\""}, ""},
      {"Note not found.", {}, "organize skipped; s is gone"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM sessions");
    session("s", "ended", k50);
    events->clear();
    ScriptedPass pass;
    pass.script = {c.error};
    vorda::pipeline::FinisherOptions o;
    o.organize = pass.fn();
    vorda::pipeline::finish_session(*app, db, "s", o);
    EXPECT_EQ(event_lines(), c.events) << c.error;
    if (!c.log.empty()) {
      EXPECT_TRUE(logs->saw(c.log)) << c.log;
    }
    // A failure that was reported is stored as 1 and a gone session as 0; the empty event list
    // tells the rows apart. One failure is below the three at which the worker gives up.
    EXPECT_EQ(session_field("s", "organize_fails"), c.events.empty() ? "0" : "1") << c.error;
    EXPECT_EQ(session_field("s", "organize_gave_up"), "0");
  }
}

}  // namespace
