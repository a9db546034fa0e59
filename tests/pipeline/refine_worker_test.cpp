// The mind-map refine and task-pack worker, its passes driven one wake at a time against a
// real store and an OpenAI-style model peer on loopback.
#include "pipeline/refine_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engines/engine_choice.h"
#include "pipeline/pipeline_fixture.h"
#include "records/action_item.h"
#include "runtime/pipeline_state.h"
#include "store/organizer_writes.h"
#include "support/http_peer.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vorda::pipeline::RefineWorker;
using vorda::pipeline::RefineWorkerOptions;
using vorda::records::ActionItem;

// Stands in for the clock: `options()` hands it to the worker, and activity times are set relative
// to it, so an age such as 601 seconds is exact however slowly the test runs.
constexpr std::int64_t kNow = 1'800'000'000;

// The user's OpenAI-style endpoint: each chat completion is answered by `reply`.
class ModelPeer {
 public:
  ModelPeer() {
    // The pattern takes a POST to any path, so the tests don't depend on which route the engine
    // appends to the base URL.
    peer_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<std::string()> reply;
      {
        // Only the copy and the count happen under the lock. The reply then runs unlocked, so it
        // can take its time or write to the store without blocking `calls()` or `reply()`.
        std::lock_guard lock(mu_);
        ++calls_;
        reply = reply_;
      }
      // With no reply set, the peer still answers a well-formed completion, with empty content.
      const std::string content = reply ? reply() : std::string();
      res.set_content(json{{"choices", json::array({json{{"message", {{"role", "assistant"}, {"content", content}}}}})}}
                          .dump(),
                      "application/json");
      (void)req;
    });
    peer_.start();
  }
  // Can be called while the peer is serving: a request that already copied the old function
  // finishes with it, and later requests get the new one.
  void reply(std::function<std::string()> r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string url(const std::string& path) const { return peer_.url(path); }

 private:
  vorda::testing::HttpPeer peer_;
  std::mutex mu_;
  std::function<std::string()> reply_;
  int calls_ = 0;
};

class RefineWorkerTest : public vorda::testing::PipelineTest {
 protected:
  // The base set-up must come first, since it creates the store and app the worker uses. The
  // engine is then pointed at the loopback peer, and the last transcript is put 30 seconds back,
  // recent enough for refining to run.
  void SetUp() override {
    PipelineTest::SetUp();
    vorda::engines::set_think_jobs(vorda::engines::default_think_jobs());
    vorda::engines::apply_engine_settings({"cloud", model.url("/v1"), "sk-test", "gpt-4o"});
    vorda::runtime::set_last_transcript_activity(kNow - 30);
  }
  // Activity time and engine settings live outside the fixture object, so they are put back here
  // to keep one test's values out of the next.
  void TearDown() override {
    vorda::runtime::set_last_transcript_activity(0);
    vorda::engines::reset_engine_state();
  }
  RefineWorkerOptions options() {
    RefineWorkerOptions o;
    o.now_secs = [] { return kNow; };
    return o;
  }
  // Inserts a ready note with fixed transcript and summary. `mindmap_refine_attempts` is left to
  // the column's default, so a test that needs earlier attempts sets them with an update.
  void note(const std::string& id, int confidence, const std::string& map = "[]",
            const std::vector<ActionItem>& items = {}) {
    sql("INSERT INTO notes (id, title, created_at, status, transcript, summary, action_items_json, mind_map_json,"
        " tags_json, mind_map_confidence) VALUES (?1, 'Launch plan', '2026-12-01T10:00:00+00:00', 'ready', ?2,"
        " 'We planned the launch of the kestrel app together.', ?3, ?4, '[]', ?5)",
        id, "Thank you. We talked through the launch steps in detail today.",
        vorda::records::action_items_to_json(items), map, confidence);
  }
  std::size_t errors() {
    std::size_t n = 0;
    // `rfind` from position 0 matches only at the start of the line, and the comparison adds 0 or
    // 1.
    for (const auto& line : event_lines()) n += line.rfind("pipeline-error", 0) == 0;
    return n;
  }

  ModelPeer model;
};

// The model claims 60 here, but a flat map of six leaves is stored as 50. That makes it a loss
// against a note at 70 and a gain against one at 10.
const char* kSixLeaves =
    R"({"mind_map":[{"label":"Alpha"},{"label":"Bravo"},{"label":"Charlie"},{"label":"Delta"},{"label":"Echo"},)"
    R"({"label":"Foxtrot"}],"mind_map_confidence":60})";

TEST_F(RefineWorkerTest, NoGainBacksOffAndNewTranscriptResetsTheBase) {
  note("n1", 70);
  model.reply([] { return std::string(kSixLeaves); });
  RefineWorker worker(app, db, options());

  // `wake` takes the current delay and returns the next one. A pass without a gain doubles it: 12s
  // becomes 24s.
  EXPECT_EQ(worker.wake(12s), 24s);
  // Six top-level leaves cap the confidence at 50: saved lower, not improved.
  EXPECT_EQ(text_of("SELECT mind_map_confidence || '|' || mindmap_refine_attempts || '|' || status_message FROM notes"
                    " WHERE id='n1'"),
            "50|1|Mind map 50%");
  EXPECT_NE(text_of("SELECT mind_map_json FROM notes WHERE id='n1'").find("Foxtrot"), std::string::npos);
  EXPECT_TRUE(logs->saw("mind map refine: no improvements this pass \u2014 backing off to 24s"));
  // The note now stands at 50 and the same answer scores 50 again. An equal score is no gain, so
  // the delay doubles once more.
  EXPECT_EQ(worker.wake(24s), 48s);
  EXPECT_TRUE(logs->saw("backing off to 48s"));
  // A newer activity time than the one seen before drops the delay to the 12s base. This pass also
  // fails to gain, so the result is 24s, not 96s.
  vorda::runtime::set_last_transcript_activity(kNow - 5);
  EXPECT_EQ(worker.wake(48s), 24s);
  EXPECT_EQ(int_of("SELECT mindmap_refine_attempts FROM notes WHERE id='n1'"), 3);
  // Three attempts without a gain: the note is left alone and the pass finds nothing due.
  EXPECT_EQ(worker.wake(24s), 12s);
  EXPECT_EQ(model.calls(), 3);
  EXPECT_EQ(errors(), 0u);
}

TEST_F(RefineWorkerTest, AnImprovementCountsAndResetsTheAttempts) {
  note("n1", 30);
  // Two failed attempts are still under the limit of three, so the note is due, and a gain has a
  // count to clear.
  sql("UPDATE notes SET mindmap_refine_attempts=2");
  model.reply([] {
    return std::string(
        R"({"mind_map":{"label":"Launch","children":[{"label":"Design","children":[{"label":"Icons","children":[]},)"
        R"({"label":"Colors","children":[]}]},{"label":"Build","children":[{"label":"CI"},{"label":"Tests"}]},)"
        R"({"label":"Ship","children":[{"label":"Store"},{"label":"Notes"}]}]},"mind_map_confidence":90})");
  });
  RefineWorker worker(app, db, options());
  // A gain keeps the delay at the base instead of doubling it.
  EXPECT_EQ(worker.wake(12s), 12s);
  const auto confidence = int_of("SELECT mind_map_confidence FROM notes WHERE id='n1'");
  // Checked only as higher than before, because the stored score need not equal the 90 the model
  // claims.
  EXPECT_GT(confidence, 30);
  EXPECT_EQ(int_of("SELECT mindmap_refine_attempts FROM notes WHERE id='n1'"), 0);
  const auto events = event_lines();
  EXPECT_NE(std::find(events.begin(), events.end(), "notes-updated true"), events.end());
}

TEST_F(RefineWorkerTest, IdleAndTranscriptionGates) {
  note("n1", 10);
  model.reply([] { return std::string(kSixLeaves); });
  vorda::runtime::set_last_transcript_activity(0);
  RefineWorker worker(app, db, options());
  EXPECT_EQ(worker.wake(12s), 12s);
  EXPECT_EQ(worker.wake(12s), 12s);
  // One second past the window: an age of 601 seconds is idle, while 600, used below, still counts
  // as recent.
  vorda::runtime::set_last_transcript_activity(kNow - 601);
  EXPECT_EQ(worker.wake(12s), 12s);
  // Three idle wakes have run by now, yet the line is logged once, on entering the idle state.
  EXPECT_EQ(logs->count("mind map refine: idle \u2014 paused until the next session or transcript"), 1u);

  // Recent transcript, but a clip is being transcribed: held back, nothing asked.
  vorda::runtime::set_last_transcript_activity(kNow - 600);
  session("s1", "live");
  clip("c1", "s1", wav("c1.wav"), "", "", "transcribing");
  EXPECT_EQ(worker.wake(12s), 12s);
  EXPECT_EQ(model.calls(), 0);
  // With no clip in transcription the same wake goes through to the model.
  sql("UPDATE chunks SET status='done'");
  worker.wake(12s);
  EXPECT_EQ(model.calls(), 1);
  // Idle again after work: the line comes once more.
  vorda::runtime::set_last_transcript_activity(kNow - 700);
  worker.wake(12s);
  worker.wake(12s);
  EXPECT_EQ(logs->count("mind map refine: idle"), 2u);
}

TEST_F(RefineWorkerTest, ATopicFiledWhileTheModelThinksIsKept) {
  note("n1", 20, R"([{"label":"Old branch","children":[]}])");
  // Runs on the peer's side while `wake` waits for the answer, so this write lands after the
  // worker has sent its request and before it saves the result.
  model.reply([this] {
    // The organizer files a topic into the note while the refine waits for its answer.
    auto s = vorda::store::merge_topic_into_note(*db, "n1", "", "", "", "", "more talk", {},
                                                 {{"Filed branch", {}}}, {}, 0);
    EXPECT_TRUE(s.ok()) << s.error();
    return std::string(R"({"mind_map":[{"label":"Refined branch"}],"mind_map_confidence":70})");
  });
  RefineWorker worker(app, db, options());
  worker.wake(12s);
  const std::string map = text_of("SELECT mind_map_json FROM notes WHERE id='n1'");
  // All three labels must survive: the save has to merge with the map as stored at that moment,
  // not overwrite it with one built from the earlier read.
  for (const char* label : {"Old branch", "Filed branch", "Refined branch"})
    EXPECT_NE(map.find(label), std::string::npos) << label << " in " << map;
}

TEST_F(RefineWorkerTest, AProseAnswerIsASoftFailure) {
  note("n1", 20);
  model.reply([] { return std::string("I am sorry, I cannot help with that."); });
  RefineWorker worker(app, db, options());
  // An unusable answer is treated like a pass without gain: the attempt counts and the delay
  // doubles, but no error event is sent.
  EXPECT_EQ(worker.wake(12s), 24s);
  EXPECT_EQ(int_of("SELECT mindmap_refine_attempts FROM notes WHERE id='n1'"), 1);
  EXPECT_TRUE(logs->saw("mindmap refine soft-fail: No JSON object in model output: "));
  EXPECT_EQ(errors(), 0u);
  // Map and confidence are joined into one string, so "[]20" shows that both are unchanged.
  EXPECT_EQ(text_of("SELECT mind_map_json || mind_map_confidence FROM notes WHERE id='n1'"), "[]20");
}

TEST_F(RefineWorkerTest, AnEngineFailureReachesThePage) {
  note("n1", 20);
  // Replaces the peer's address from `SetUp`, so the request fails at the connection rather than
  // in the answer.
  vorda::engines::apply_engine_settings({"cloud", "http://127.0.0.1:9/v1", "sk-test", "gpt-4o"});
  RefineWorker worker(app, db, options());
  worker.wake(12s);
  EXPECT_EQ(int_of("SELECT mindmap_refine_attempts FROM notes WHERE id='n1'"), 1);
  // Unlike a prose answer, a failed engine call sends a `pipeline-error` event, though both count
  // as an attempt.
  EXPECT_EQ(errors(), 1u);
}

TEST_F(RefineWorkerTest, TheWorkOrderSeesTheNotesOtherOpenTasks) {
  auto item = [](std::string text, std::string kind, bool done = false, std::string status = "") {
    ActionItem a;
    a.text = std::move(text);
    a.kind = std::move(kind);
    a.done = done;
    a.status = std::move(status);
    return a;
  };
  // Of the six items, the first is the agent's task. The second repeats its text in other case,
  // the third is ticked done and the fourth has status "done", so only the last two remain as
  // other open tasks.
  note("n1", 95, "[]",
       {item("Write the deploy script", "agent"), item("WRITE THE DEPLOY SCRIPT", "human"),
        item("Book the venue", "human", true), item("Call the printer", "human", false, "done"),
        item("Email the team", "human"), item("Draft the agenda", "human", false, "doing")});
  std::vector<std::vector<std::string>> seen;
  RefineWorkerOptions o = options();
  // Replaces the drafting call, so no model is asked and the arguments can be inspected. It
  // captures `seen` by reference, which is why `seen` is declared before the worker.
  o.draft_work_order = [&](std::string_view task, std::string_view, const std::vector<std::string>&,
                           const std::vector<std::string>& others) -> vorda::Result<std::string> {
    EXPECT_EQ(task, "Write the deploy script");
    seen.push_back(others);
    return std::string(R"({"focus":"A script that deploys in one step","do":["Write it","Test it"]})");
  };
  RefineWorker worker(app, db, std::move(o));
  // Calls the task-pack step directly, leaving out the refine pass and its delays.
  worker.task_pack_step();
  ASSERT_EQ(seen.size(), 1u);
  // Order matters in this comparison: the open tasks arrive in the order the note lists them, and
  // "doing" counts as open.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"Email the team", "Draft the agenda"}));
  EXPECT_NE(text_of("SELECT action_items_json FROM notes WHERE id='n1'").find("A script that deploys in one step"),
            std::string::npos);
  // Compares the whole event list, so a second update or an error event would fail the test too.
  EXPECT_EQ(event_lines(), (std::vector<std::string>{"notes-updated true"}));
}

}  // namespace
