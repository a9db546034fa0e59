/*
 * Checks how an engine is chosen for each job and how that choice is read from and written to the
 * settings store. The first tests put picks, endpoint settings and account token straight into the
 * engines' shared state and compare the resolved target as a line of text. The EngineSettings
 * tests store values in a fresh database, then load them, run start_engines or call the developer
 * tool. As the engine state is shared by the whole process, the fixture resets it before and after
 * each test.
 */
#include <gtest/gtest.h>

#include "engines/engine_choice.h"
#include "engines/engine_settings.h"
#include "engines/local_ai.h"
#include "runtime/data_dir.h"
#include "engines_support.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "support/dev_tool.h"

namespace fs = std::filesystem;
using namespace vorda::engines;
using namespace std::chrono_literals;

namespace {

// The reset on both sides keeps picks, endpoint and token from leaking between tests. Passing
// nullptr to set_machine drops the machine profile that some tests put in place.
class EngineChoice : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine_state(); }
  void TearDown() override {
    reset_engine_state();
    vorda::platform::set_machine(nullptr);
  }
};

// Gives the same pick to all four jobs, so a test can then change just the one it is about.
ThinkJobs all(const std::string& source, const std::string& model = "") {
  JobPick p{source, model};
  return ThinkJobs{p, p, p, p};
}

// Turns a result into one line, so that tests can compare kind, address, model and job at once.
// The quotes around the model keep an empty one visible, as in "service '' chat". The key is not
// part of the line.
std::string describe(const vorda::Result<EngineTarget>& r) {
  if (!r) return "err " + r.error();
  if (std::holds_alternative<LocalTarget>(*r)) return "local";
  if (auto* s = std::get_if<ServiceTarget>(&*r)) return "service '" + s->model + "' " + s->job;
  // std::get throws if the target is something else, so a new kind of target needs its own branch
  // above this line.
  const auto& c = std::get<EndpointTarget>(*r).config;
  return "endpoint " + c.base_url + " '" + c.model + "'";
}

TEST_F(EngineChoice, BeforeAnythingIsAppliedEveryJobWantsASignIn) {
  for (const char* job : {"organize", "chat", "dictation", "test", "transcribe", "other"})
    EXPECT_EQ(describe(resolve_job_engine(job)), "err Cloud brain isn't ready — Sign in.") << job;
}

// Each row gives picks, endpoint settings, token and job, and the target they must lead to. For an
// "api" pick with a token, the endpoint's url decides: with one, "o3" goes to the endpoint, and
// without one, "gpt-4o" goes to the service. A signed-out "cloud" pick uses the endpoint with the
// model from its settings, so the pick's own "ignored" does not appear.
TEST_F(EngineChoice, ResolutionTable) {
  const CloudEngineConfig endpoint{"cloud", "http://h/v1", "sk-1", "gpt-4o"};
  struct Case {
    const char* name;
    ThinkJobs jobs;
    CloudEngineConfig config;
    const char* token;
    const char* job;
    const char* expected;
  };
  // The picks differ on purpose, so that a job following the wrong one resolves to something else.
  // "test" gives "local" only by way of the dictation pick.
  ThinkJobs mixed = all("cloud");
  mixed.dictation = {"local", ""};
  mixed.transcribe = {"api", "gpt-4o-mini"};
  const Case cases[] = {
      {"test follows dictation", mixed, {}, "", "test", "local"},
      {"organize stays cloud", mixed, {}, "tok", "organize", "service '' organize"},
      {"transcribe is labelled organize", all("cloud"), {}, "tok", "transcribe", "service '' organize"},
      {"unknown job follows organize", all("cloud"), {}, "tok", "xyz", "service '' organize"},
      {"chat label", all("cloud"), {}, "tok", "chat", "service '' chat"},
      {"cloud signed in ignores the model", all("cloud", "gpt-4o"), {}, "tok", "dictation", "service '' dictation"},
      {"api nano model", all("api", "gpt-4.1-nano"), endpoint, "", "organize", "endpoint http://h/v1 'gpt-5-mini'"},
      {"api blank model signed in", all("api", "  "), endpoint, "tok", "organize", "err No model."},
      {"api signed in without url", all("api", "gpt-4o"), {"cloud", "", "sk", ""}, "tok", "chat", "service 'gpt-4o' chat"},
      {"api signed in with endpoint", all("api", "o3"), endpoint, "tok", "chat", "endpoint http://h/v1 'o3'"},
      {"api no url", all("api", "o3"), {"cloud", "", "sk", "m"}, "", "chat", "err Cloud brain isn't ready — No service URL."},
      {"cloud complete endpoint", all("cloud", "ignored"), {"cloud", "http://h/v1", "sk", "gpt-5-nano"}, "", "organize",
       "endpoint http://h/v1 'gpt-5-mini'"},
      {"cloud no model", all("cloud"), {"cloud", "http://h", "sk", ""}, "", "organize",
       "err Cloud brain isn't ready — No organize model."},
      {"empty source routes like cloud", all(""), {}, "tok", "organize", "service '' organize"},
      {"typo is refused", all("locl"), {}, "tok", "organize",
       "err Engine choice 'locl' is not known — pick an engine in Settings."},
      {"capitalised is refused", all("Cloud"), endpoint, "", "chat",
       "err Engine choice 'Cloud' is not known — pick an engine in Settings."},
  };
  // Every row sets all three inputs again, blank ones included, so no row depends on the one
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_think_jobs(c.jobs);
    apply_engine_settings(c.config);
    set_account_token(c.token);
    EXPECT_EQ(describe(resolve_job_engine(c.job)), c.expected);
  }
}

TEST_F(EngineChoice, TheEngineLineIsWrittenWhenWhatItSaysChanges) {
  vorda::testing::LogCapture logs{"llm_server"};
  const CloudEngineConfig signed_out{"cloud", "", "", ""};
  const CloudEngineConfig endpoint{"cloud", "http://h/v1", "sk-1", "gpt-4o"};
  // The start applies the stored settings, then the page's first read of them applies the
  // same again; a save applies what was saved.
  for (const auto& config : {signed_out, signed_out, endpoint, endpoint, signed_out}) apply_engine_settings(config);
  const std::string not_ready = "LLM engine: cloud is not ready — Sign in. Will not answer on this computer.";
  // Five applies leave three lines: the second and fourth repeat what was just said and write
  // nothing. Going back to the signed-out settings is a change again, so the first text returns.
  EXPECT_EQ(logs.texts(),
            (std::vector<std::string>{not_ready, "LLM engine: cloud (gpt-4o @ http://h/v1) — this computer stays off the think path",
                                      not_ready}));
  // What it says includes the account: signing in is a change.
  set_account_token("tok");
  // The settings are the same as in the last apply and only the token differs, yet a fourth line
  // is written.
  apply_engine_settings(signed_out);
  EXPECT_EQ(logs.lines().size(), 4u);
}

TEST_F(EngineChoice, NamesAndHints) {
  // "nano" counts as a whole word in any case, set off by '-', '/' or '_'. Letters joined to it,
  // as in "nanogpt", or a trailing blank make it no match.
  for (const char* yes : {"gpt-4.1-nano", "GPT-5-NANO", "openai/nano", "a_nano_b"}) EXPECT_TRUE(is_nano_model(yes)) << yes;
  for (const char* no : {"nanogpt", "nano ", "gpt-5-mini", ""}) EXPECT_FALSE(is_nano_model(no)) << no;
  // The trailing blank keeps this from counting as a nano model, so the name comes back trimmed.
  // The leading blank in the next line does not hide the nano name, which is replaced.
  EXPECT_EQ(organize_model_or_default("nano "), "nano");
  EXPECT_EQ(organize_model_or_default(" gpt-4.1-nano"), "gpt-5-mini");
  EXPECT_EQ(key_hint("abc"), "abc");
  EXPECT_EQ(key_hint("sk-12345678"), "5678");
  // The hint is the last four characters, not bytes: each of these four letters takes two bytes in
  // UTF-8, and none may be split. Shorter keys, like "abc", come back whole.
  EXPECT_EQ(key_hint("xxéüöä"), "éüöä");
  EXPECT_EQ(key_hint(""), "");
}

TEST_F(EngineChoice, JobsFromText) {
  EXPECT_EQ(parse_think_jobs(""), default_think_jobs());
  EXPECT_EQ(parse_think_jobs("{}"), default_think_jobs());
  // This text has three jobs set to local but no "transcribe" member, and it yields the defaults
  // instead of a partly local choice.
  EXPECT_EQ(parse_think_jobs(R"({"organize":{"source":"local","model":""},"chat":{"source":"local","model":""},)"
                             R"("dictation":{"source":"local","model":""}})"),
            default_think_jobs());
  const ThinkJobs local = think_jobs_for_engine("local");
  EXPECT_EQ(local.transcribe.source, "local");
  EXPECT_EQ(parse_think_jobs("  " + think_jobs_to_json(local) + "\n"), local);
  // Engine names are compared with their case, so "Local" is not taken for "local" and gives the
  // defaults.
  EXPECT_EQ(think_jobs_for_engine("Local"), default_think_jobs());
  ThinkJobs t = all("cloud");
  t.transcribe = {"local", ""};
  // A local transcribe pick alone does not make the label "local", but a local chat pick does.
  EXPECT_EQ(think_engine_label(t), "cloud");
  t.chat = {"local", ""};
  EXPECT_EQ(think_engine_label(t), "local");
}

TEST_F(EngineChoice, OrganizeEnginePair) {
  // The empty data folder holds no local tools, so the local half of this test ends in the
  // missing-tool error.
  vorda::testing::fresh_data_dir();
  set_account_token("tok");
  set_think_jobs(all("cloud"));
  auto cloud = resolve_organize_engine();
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  EXPECT_EQ(cloud->first, "cloud");
  set_think_jobs(all("local"));
  auto local = resolve_organize_engine();
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error(), vorda::runtime::tool_missing_text("llama-cli", vorda::runtime::kLlamaFolder));
}

// ---- the engine settings as stored ----

class EngineSettings : public EngineChoice {
 protected:
  // The fresh data folder has to come before db_path(), so that the database opened here is a new
  // one and not that of an earlier test.
  void SetUp() override {
    EngineChoice::SetUp();
    vorda::testing::fresh_data_dir();
    auto path = vorda::runtime::db_path();
    auto db = vorda::store::open_db(*path);
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = *db;
  }
  // A failed ASSERT in a helper returns from the helper only: the test is marked as failed but
  // runs on.
  void set(const std::string& k, const std::string& v) { ASSERT_TRUE(vorda::store::set_setting(*db_, k, v).ok()); }
  std::string get(const std::string& k) {
    auto v = vorda::store::get_setting(*db_, k);
    return v.ok() && v->has_value() ? **v : "<none>";
  }
  std::shared_ptr<vorda::store::Db> db_;
};

// Jobs made only of blanks count as not set and follow "llm_engine". An engine name that is not
// recognised then gives the defaults without being called damage, while JSON that breaks off does
// count as damaged.
TEST_F(EngineSettings, BlankJobsFollowTheStoredEngine) {
  set("think_jobs", "  ");
  set("llm_engine", "local");
  EXPECT_EQ(load_think_jobs(*db_).jobs, think_jobs_for_engine("local"));
  set("llm_engine", "Local");
  EXPECT_EQ(load_think_jobs(*db_).jobs, default_think_jobs());
  EXPECT_FALSE(load_think_jobs(*db_).damaged);
  set("think_jobs", "{\"organize\":");
  EXPECT_TRUE(load_think_jobs(*db_).damaged);
}

TEST_F(EngineSettings, ConfigurationReadsTheKeyAsASecret) {
  set("llm_engine", "local ");
  set("cloud_base_url", "http://h/v1");
  ASSERT_TRUE(vorda::store::set_secret(*db_, "cloud_api_key", "sk-9").ok());
  set("cloud_model", "gpt-4.1-nano");
  // Two values differ from what was stored: the engine "local " reads as "cloud", and the nano
  // model is replaced by "gpt-5-mini".
  EXPECT_EQ(load_cloud_engine_config(*db_), (CloudEngineConfig{"cloud", "http://h/v1", "sk-9", "gpt-5-mini"}));
}

// start_engines does more than load: it writes the corrected engine, jobs and model back to the
// store, which is why the settings are read again after it. The token is stored with blanks around
// it and comes out trimmed.
TEST_F(EngineSettings, StartOnAPcWithoutGpuMovesTheChoiceToTheCloud) {
  vorda::testing::use_machine(vorda::testing::nvidia_pc(0));
  set("llm_engine", "local");
  set("think_jobs", think_jobs_to_json(think_jobs_for_engine("local")));
  set("cloud_model", "gpt-5-nano");
  ASSERT_TRUE(vorda::store::set_secret(*db_, "you_token", " tok ").ok());
  start_engines(*db_);
  EXPECT_FALSE(local_ai_allowed());
  EXPECT_EQ(get("llm_engine"), "cloud");
  EXPECT_EQ(get("think_jobs"), think_jobs_to_json(default_think_jobs()));
  // Sessions are transcribed from their clips whatever the transcription pick.
  EXPECT_EQ(get("transcribe_engine"), "whisper");
  EXPECT_EQ(get("cloud_model"), "gpt-5-mini");
  EXPECT_EQ(current_account_token(), "tok");
  EXPECT_EQ(describe(resolve_job_engine("chat")), "service '' chat");
  // Starting on this machine switched local AI off for the whole process, so it is switched on
  // again for the tests that follow.
  vorda::engines::set_local_ai_allowed(true);
}

TEST_F(EngineSettings, ADamagedChoiceIsKeptAndRefusesEveryJob) {
  vorda::testing::use_machine(vorda::testing::nvidia_pc(0));
  set("llm_engine", "local");
  set("think_jobs", "{\"organize\":{\"source\":\"local\"");
  set("you_token", "tok");
  start_engines(*db_);
  // The broken text stays exactly as stored, even on a machine where a readable local choice would
  // be moved to the cloud.
  EXPECT_EQ(get("think_jobs"), "{\"organize\":{\"source\":\"local\"");
  for (const char* job : {"organize", "chat", "dictation", "transcribe"})
    EXPECT_EQ(describe(resolve_job_engine(job)), std::string("err ") + kDamagedChoiceText) << job;
  // Saving a readable choice clears the refusal.
  set_think_jobs(all("cloud"));
  EXPECT_EQ(describe(resolve_job_engine("chat")), "service '' chat");
  vorda::engines::set_local_ai_allowed(true);
}

TEST_F(EngineSettings, LocalChoiceSurvivesOnAPcWithAGpu) {
  vorda::testing::use_machine(vorda::testing::nvidia_pc(12));
  set("llm_engine", "local");
  // No "think_jobs" is stored here, so the jobs follow the stored engine, and organize resolves to
  // "local" below.
  start_engines(*db_);
  EXPECT_EQ(get("llm_engine"), "local");
  EXPECT_EQ(get("transcribe_engine"), "whisper");
  EXPECT_EQ(describe(resolve_job_engine("organize")), "local");
  vorda::engines::set_local_ai_allowed(true);
}

// ---- vorda-dev engines ----

std::string dev(const std::vector<std::string>& args) {
  // The subcommand goes first, then the caller's arguments. Only the tool's output is returned,
  // not its exit code. A failed start comes back as text, so the comparison fails and shows the
  // reason.
  std::vector<std::string> argv{"engines"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = vorda::testing::run_dev_tool(argv);
  if (!r) return "spawn failed: " + r.error();
  return r->out;
}

// The tool runs as a process of its own, so the picks and endpoint settings reach it through the
// stored settings and not through this test's engine state. The machine profile is passed as a
// file for the same reason.
TEST_F(EngineSettings, DevToolPrintsStatusAndTargets) {
  const fs::path profile = vorda::testing::fresh_dir("profile") / "m.json";
  vorda::testing::write_file(profile, R"({"nvidiaGb":12,"totalRamGb":32,"availableRamGb":12,"cpuThreads":16})");
  const std::string status = dev({"status", "--machine", profile.string()});
  EXPECT_NE(status.find("\"safe\":false"), std::string::npos) << status;
  EXPECT_NE(status.find("\"message\":\"Local models are not installed.\""), std::string::npos) << status;

  set("cloud_base_url", "http://h/v1");
  ASSERT_TRUE(vorda::store::set_secret(*db_, "cloud_api_key", "sk-secret").ok());
  set("cloud_model", "gpt-4o");
  const std::string endpoint = dev({"resolve", "organize", "--machine", profile.string()});
  // The whole output is compared, so printing the stored key anywhere in it would fail the test.
  EXPECT_EQ(endpoint, "endpoint http://h/v1 \"gpt-4o\"\n");
  set("think_jobs", "oops");
  // "oops" is not JSON, so the choice counts as damaged and the job is refused, although the
  // endpoint stored above is complete.
  EXPECT_EQ(dev({"resolve", "chat", "--machine", profile.string()}), std::string("err ") + kDamagedChoiceText + "\n");
}

}  // namespace
