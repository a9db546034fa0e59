// The pipeline's start on a real data folder: the engines' share with machine profiles,
// the recovery of half-done work, the project names, and the workers started in order.
#include "pipeline/pipeline_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "dictation/context_names.h"
#include "engines/engine_choice.h"
#include "engines/engine_settings.h"
#include "engines/local_ai.h"
#include "pipeline/pipeline_fixture.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "rules/transcribe_engine.h"
#include "runtime/pipeline_state.h"
#include "store/settings.h"
#include "support/dev_tool.h"
#include "taskstore/projects.h"

namespace {

using namespace std::chrono_literals;
using vorda::pipeline::PipelineParts;
using vorda::pipeline::PipelineStart;

vorda::platform::MachineFigures pc_without_gpu() {
  vorda::platform::MachineFigures f;
  f.total_ram_gb = 16;
  f.available_ram_gb = 8;
  f.free_disk_gb = 100;
  f.cpu_threads = 8;
  return f;
}

class Start : public vorda::testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    vorda::platform::set_machine(std::make_shared<vorda::platform::FixedMachine>(pc_without_gpu()));
  }
  void TearDown() override {
    EXPECT_TRUE(vorda::runtime::pipeline_threads().wait_none(10s));
    vorda::engines::set_local_ai_allowed(true);
    vorda::engines::reset_engine_state();
  }

  // The workers a start began, shared with their threads (which may outlive the test).
  struct Started {
    std::mutex mu;
    std::vector<std::string> names;
  };

  // The program's engines part; every worker a recorder.
  PipelineParts parts() {
    PipelineParts p = vorda::pipeline::program_pipeline_parts();
    auto note = [started = started_](std::string what) {
      std::lock_guard lock(started->mu);
      started->names.push_back(std::move(what));
    };
    p.transcription_worker = [note](auto, auto) { note("transcription"); };
    p.organize_worker = [note](auto, auto) { note("organize"); };
    p.refine_worker = [note](auto, auto) { note("refine"); };
    p.team_sync_worker = [note](auto) { note("team sync"); };
    p.embedding_backfill_worker = [note](auto) { note("embedding backfill"); };
    // The phone mailbox poll has tests of its own (tests/phone).
    p.pocket_poller = [](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>&) {};
    return p;
  }
  // The `n` workers started, sorted.
  std::vector<std::string> workers(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(started_->mu);
        if (started_->names.size() >= n) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(started_->mu);
    auto out = started_->names;
    std::sort(out.begin(), out.end());
    return out;
  }
  void set(const std::string& key, const std::string& value) { ASSERT_TRUE(vorda::store::set_setting(*db, key, value).ok()); }
  std::string get(const std::string& key) {
    auto v = vorda::store::get_setting(*db, key);
    return v && v->has_value() ? **v : "<none>";
  }
  std::string all_settings() {
    return text_of("SELECT group_concat(key || '=' || value, ';') FROM (SELECT key, value FROM settings ORDER BY key)");
  }

  std::shared_ptr<Started> started_ = std::make_shared<Started>();
};

TEST_F(Start, OnAPcWithoutLocalAiEverythingMovesToTheCloudOnce) {
  vorda::testing::LogCapture engine_log{"llm_server"};
  set("llm_engine", "local");
  set("think_jobs", vorda::engines::think_jobs_to_json(vorda::engines::think_jobs_for_engine("local")));
  set("cloud_model", "gpt-5-nano");
  session("s", "live");
  clip("c", "s", "/a.wav", "", "", "transcribing");

  PipelineStart start(parts());
  EXPECT_TRUE(start.run(*app, db));
  EXPECT_EQ(get("llm_engine"), "cloud");
  EXPECT_EQ(get("think_jobs"), vorda::engines::think_jobs_to_json(vorda::engines::default_think_jobs()));
  EXPECT_EQ(get("transcribe_engine"), "whisper");
  EXPECT_EQ(get("cloud_model"), "gpt-5-mini");
  EXPECT_FALSE(vorda::engines::local_ai_allowed());
  // The engine's line says it once, with why it cannot answer.
  EXPECT_EQ(engine_log.texts(),
            std::vector<std::string>{"LLM engine: cloud is not ready — Sign in. Will not answer on this computer."});
  EXPECT_FALSE(logs->saw("Think stack"));
  EXPECT_EQ(clip_field("c", "status"), "pending");
  EXPECT_TRUE(logs->saw("re-queued 1 stuck transcribing clip(s)"));
  EXPECT_EQ(workers(5), (std::vector<std::string>{"embedding backfill", "organize", "refine", "team sync", "transcription"}));

  // A second call changes, logs and starts nothing.
  clip("c2", "s", "/b.wav", "", "", "transcribing");
  set("cloud_model", "gpt-5-nano");
  const std::string before = all_settings();
  const auto lines = logs->lines().size();
  EXPECT_FALSE(start.run(*app, db));
  EXPECT_EQ(all_settings(), before);
  EXPECT_EQ(logs->lines().size(), lines);
  EXPECT_EQ(engine_log.lines().size(), 1u);
  EXPECT_EQ(clip_field("c2", "status"), "transcribing");
  EXPECT_EQ(workers(5).size(), 5u);
}

TEST_F(Start, TheTranscriptionEngineIsAlwaysWhisperAndOnlyNanoModelsAreReplaced) {
  struct Case {
    std::string transcribe_source, model, want_model;
  };
  const std::vector<Case> cases{
      {"local", "nanotech", "nanotech"},
      {"api", "gpt-4.1-nano", "gpt-5-mini"},
      {"cloud", "openai/nano_fast", "gpt-5-mini"},
  };
  for (const auto& c : cases) {
    vorda::records::ThinkJobs jobs = vorda::engines::default_think_jobs();
    jobs.transcribe.source = c.transcribe_source;
    set("think_jobs", vorda::engines::think_jobs_to_json(jobs));
    set("cloud_model", c.model);
    set("transcribe_engine", "windows");
    PipelineStart start(parts());
    EXPECT_TRUE(start.run(*app, db));
    EXPECT_EQ(get("transcribe_engine"), "whisper") << c.transcribe_source;
    EXPECT_EQ(get("cloud_model"), c.want_model);
    // Only the transcribe job picked locally: nothing is forced to the cloud.
    if (c.transcribe_source == "local") {
      EXPECT_EQ(get("think_jobs"), vorda::engines::think_jobs_to_json(jobs));
    }
  }
}

TEST_F(Start, ADamagedEngineChoiceIsKeptAndRefused) {
  set("llm_engine", "local");
  set("think_jobs", "{\"organize\":{\"source\":\"local\"");
  PipelineStart start(parts());
  start.run(*app, db);
  EXPECT_EQ(get("think_jobs"), "{\"organize\":{\"source\":\"local\"");
  EXPECT_TRUE(vorda::engines::think_jobs_damaged());
  EXPECT_FALSE(vorda::engines::resolve_job_engine("organize").ok());
}

TEST_F(Start, ProjectNamesAndTheirAliasesJoinTheVocabulary) {
  ASSERT_TRUE(vorda::taskstore::insert_project(*db, "Kestrel", {"KST", "Kes"}, "mine").ok());
  ASSERT_TRUE(vorda::taskstore::insert_project(*db, "Orchard", {}, "mine").ok());
  vorda::dictation::remember_context_names("project", {"Stale"}, 1.0f);
  PipelineStart start(parts());
  start.run(*app, db);
  std::vector<std::string> names;
  for (const auto& n : vorda::dictation::remembered_names())
    if (n.source == "project") names.push_back(n.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KST", "Kes", "Kestrel", "Orchard"}));
}

TEST_F(Start, PartsNotBuiltAreLoggedAndSkipped) {
  PipelineParts p = parts();
  p.refine_worker = nullptr;
  p.versioned_passes = nullptr;
  p.pocket_poller = nullptr;
  PipelineStart start(p);
  EXPECT_TRUE(start.run(*app, db));
  EXPECT_TRUE(logs->saw("the versioned data passes are not there yet; none run"));
  EXPECT_TRUE(logs->saw("the phone-mailbox poller not there yet; not started"));
  EXPECT_TRUE(logs->saw("the mind-map refine and task-pack worker not there yet; not started"));
  EXPECT_EQ(workers(4), (std::vector<std::string>{"embedding backfill", "organize", "team sync", "transcription"}));
  EXPECT_FALSE(logs->saw("re-queued"));
}

// ---- vorda-dev pipeline ----

// How long vorda-dev pipeline runs when a test lets it end on its own: as long as a test waits
// for any state.
const std::string kDevTimeout = std::to_string(vorda::testing::kStateWait.count());

// vorda-dev pipeline ARGS, given its own time-out (at most kDevTimeout) and its start and end on
// top.
vorda::Result<vorda::platform::RunOutput> dev_pipeline(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pipeline"};
  argv.insert(argv.end(), args.begin(), args.end());
  return vorda::testing::run_dev_tool(argv, {}, 2 * vorda::testing::kStateWait);
}

TEST_F(Start, TheDevToolRunsThePipelineUntilIdle) {
  install_whisper();
  steer_whisper({{"files", {{"mic.wav", {{"segments", {"Hello there."}}}}, {"sound.wav", {{"segments", {"Hi."}}}}}}});
  session("s", "live");
  clip("c", "s", wav("mic.wav"), wav("sound.wav"));
  auto r = dev_pipeline({"--until-idle", "--timeout", kDevTimeout});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_NE(r->out.find("event session-updated \"s\"\n"), std::string::npos) << r->out;
  EXPECT_EQ(clip_field("c", "transcript"), "[You] Hello there. [Them] Hi.");
}

TEST_F(Start, TheDevToolGivesUpAtItsTimeOut) {
  session("s", "live");
  clip("c", "s", wav("mic.wav"));  // no speech engine installed: the clip never finishes
  // The clip's try prints that the speech engine is missing, however late a busy machine gets
  // to it (the run is ended once it has).
  vorda::testing::RunningDevTool waiting({"pipeline", "--until-idle", "--timeout", kDevTimeout});
  ASSERT_EQ(waiting.error(), "");
  EXPECT_TRUE(waiting.await_printed("event whisper-setup-needed true\n")) << waiting.printed();
  waiting.stop();

  // At its time-out the run gives up with status 1, the clip still waiting.
  auto r = dev_pipeline({"--until-idle", "--timeout", "2"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
  EXPECT_EQ(clip_field("c", "status"), "pending");
  // Without --until-idle the time-out is the run's planned end.
  r = dev_pipeline({"--timeout", "1"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  auto bad = dev_pipeline({"--timeout", "x"});
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->exit_code, 2);
}

}  // namespace
