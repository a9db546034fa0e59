// The engine of each AI job: the view, storing a choice, and moving jobs off a PC without
// a discrete GPU.
#include "commands/settings_fixture.h"
#include "engines/engine_settings.h"

namespace vorda::testing {
namespace {

using nlohmann::json;

using EngineCommands = SettingsCommandTest;

// Drives set_engine_settings and get_engine_settings and compares up to three places that must
// agree: the answered view, the rows in the settings table and the engines' state in memory. The
// small builders make a complete set of arguments, and a test then erases or overwrites single
// fields. The machine has to be chosen before the command runs, because its GPU decides whether
// local jobs are accepted, refused or moved; without a use_gpu call a test runs with none. Rows
// written with put bypass the engines, so only a command can bring the two together.
json pick(const char* source, const char* model = "") { return {{"source", source}, {"model", model}}; }
// Serves as argument and as expected value: the view's jobs and the parsed think_jobs row are
// compared with it, every model being empty.
json jobs(const char* organize, const char* chat, const char* dictation, const char* transcribe) {
  return {{"organize", pick(organize)}, {"chat", pick(chat)}, {"dictation", pick(dictation)},
          {"transcribe", pick(transcribe)}};
}
// A null api_key brings no new key, and null jobs leave the decision to the engine field. That
// field is "cloud" unless a test overwrites it.
json settings_args(json jobs_value, json api_key = nullptr) {
  return {{"engine", "cloud"}, {"baseUrl", ""}, {"apiKey", std::move(api_key)}, {"model", ""},
          {"jobs", std::move(jobs_value)}};
}

TEST_F(EngineCommands, ALocalPickNeedsADiscreteGpu) {
  // 3.9 GB is refused and 3.96 GB accepted further down, so the pair holds the limit to that
  // narrow gap.
  use_gpu(3.9);
  EXPECT_EQ(fails("set_engine_settings", settings_args(jobs("cloud", "local", "cloud", "cloud"))),
            "This computer needs a discrete GPU.");
  for (const char* key : {"llm_engine", "think_jobs", "transcribe_engine", "cloud_base_url", "cloud_model"})
    EXPECT_EQ(setting(key), "<none>") << key;

  use_gpu(3.96);
  json view = ok("set_engine_settings", settings_args(jobs("cloud", "local", "cloud", "cloud")));
  // The arguments say engine "cloud", but the jobs decide: the one local chat job makes the whole
  // engine local.
  EXPECT_EQ(view["engine"], "local");
  EXPECT_EQ(setting("llm_engine"), "local");
  EXPECT_EQ(json::parse(setting("think_jobs")), jobs("cloud", "local", "cloud", "cloud"));
  EXPECT_EQ(engines::current_think_jobs().chat.source, "local");
  EXPECT_EQ(engines::current_cloud_config().llm_engine, "local");
}

TEST_F(EngineCommands, ALocalTranscribePickAloneNeedsNoGpu) {
  use_gpu(3.9);
  // The same 3.9 GB that was refused for a local chat job is enough here, because a local
  // transcribe pick does not count as needing the GPU. The engine stays "cloud" for the same
  // reason.
  json view = ok("set_engine_settings", settings_args(jobs("api", "cloud", "cloud", "local")));
  EXPECT_EQ(view["engine"], "cloud");
  EXPECT_EQ(view["jobs"], jobs("api", "cloud", "cloud", "local"));
  EXPECT_EQ(setting("llm_engine"), "cloud");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
}

TEST_F(EngineCommands, WithoutJobsTheOlderEngineChoiceDecides) {
  use_gpu(8);
  json a = settings_args(nullptr);
  a["engine"] = "  local ";
  // With null jobs the trimmed engine name is spread over all four jobs.
  EXPECT_EQ(ok("set_engine_settings", a)["jobs"], jobs("local", "local", "local", "local"));
  EXPECT_EQ(setting("llm_engine"), "local");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");

  // Trimming is all the name gets: the comparison is case-sensitive, so "Local" is not "local" and
  // falls to the cloud.
  a["engine"] = "Local";
  EXPECT_EQ(ok("set_engine_settings", a)["jobs"], jobs("cloud", "cloud", "cloud", "cloud"));
  EXPECT_EQ(setting("llm_engine"), "cloud");
  // No page speech recognition here: sessions are transcribed from their clips whatever the pick.
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
}

TEST_F(EngineCommands, TheEndpointIsStoredTrimmedAndNanoModelsReplaced) {
  struct Case {
    const char* model;
    const char* stored;
  };
  // "nano" is replaced only as a word of its own, in any case. In "x/nano_y" the slash and
  // underscore end the word, so it becomes gpt-5-mini; in "nanotech" letters follow, so the name
  // is kept. Other names are just trimmed, and an empty one stays empty.
  for (const Case& c : {Case{"gpt-5-nano", "gpt-5-mini"}, Case{"x/nano_y", "gpt-5-mini"}, Case{" NANO ", "gpt-5-mini"},
                        Case{"nanotech", "nanotech"}, Case{"  gpt-4.1 ", "gpt-4.1"}, Case{"", ""}}) {
    json a = settings_args(jobs("api", "api", "api", "api"));
    a["model"] = c.model;
    // Only the blanks go; the closing slash is part of what is stored.
    a["baseUrl"] = " http://h/ ";
    json view = ok("set_engine_settings", a);
    EXPECT_EQ(setting("cloud_model"), c.stored) << c.model;
    EXPECT_EQ(view["model"], c.stored) << c.model;
    EXPECT_EQ(setting("cloud_base_url"), "http://h/");
    EXPECT_EQ(view["baseUrl"], "http://h/");
  }
}

TEST_F(EngineCommands, AMissingOrBlankKeyKeepsTheStoredOne) {
  json view = ok("set_engine_settings", settings_args(jobs("api", "api", "api", "api"), " abcdef "));
  EXPECT_EQ(view["hasKey"], true);
  // The hint is the end of the trimmed key: "abcdef" gives its last four characters, "cdef".
  EXPECT_EQ(view["keyHint"], "cdef");
  EXPECT_EQ(engines::current_cloud_config().api_key, "abcdef");
  // The view never carries the key itself.
  EXPECT_EQ(view.dump().find("abcdef"), std::string::npos);

  json absent = settings_args(jobs("api", "api", "api", "api"));
  // settings_args puts in an apiKey even when it is null, so a truly absent field has to be made
  // by erasing it.
  absent.erase("apiKey");
  for (const json& a : {absent, settings_args(jobs("api", "api", "api", "api"), nullptr),
                        settings_args(jobs("api", "api", "api", "api"), "   ")}) {
    view = ok("set_engine_settings", a);
    EXPECT_EQ(view["hasKey"], true) << a.dump();
    EXPECT_EQ(view["keyHint"], "cdef") << a.dump();
  }
  // With fewer than four characters the hint is all there is, "xy". This also shows that a key
  // that is not blank replaces the stored one.
  EXPECT_EQ(ok("set_engine_settings", settings_args(jobs("api", "api", "api", "api"), "xy"))["keyHint"], "xy");
}

TEST_F(EngineCommands, TheViewAnswersKeysInOrder) {
  const std::string text = invoke("get_engine_settings").json;
  // Compared as text, since a parsed json object no longer tells the order of its keys. rfind from
  // position 0 gives 0 only when the text starts with the pattern.
  EXPECT_EQ(text.rfind("{\"engine\":\"cloud\",\"baseUrl\":\"\",\"model\":\"\",\"hasKey\":false,\"keyHint\":\"\",\"jobs\":{", 0),
            0u)
      << text;
}

TEST_F(EngineCommands, BadArgumentsStoreNothing) {
  json lacking = settings_args(jobs("api", "api", "api", "api"));
  // Each case breaks one rule: all four jobs must be present, a job needs its model field even if
  // empty, baseUrl is required, and a key must be a string when it is not null.
  lacking["jobs"].erase("transcribe");
  json no_model_field = settings_args(jobs("api", "api", "api", "api"));
  no_model_field["jobs"]["chat"].erase("model");
  json no_base = settings_args(jobs("api", "api", "api", "api"));
  no_base.erase("baseUrl");
  json key_number = settings_args(jobs("api", "api", "api", "api"), 5);
  for (const json& a : {lacking, no_model_field, no_base, key_number}) {
    EXPECT_NE(fails("set_engine_settings", a).find("invalid args `"), std::string::npos) << a.dump();
  }
  EXPECT_EQ(setting("llm_engine"), "<none>");
  EXPECT_EQ(setting("think_jobs"), "<none>");
}

TEST_F(EngineCommands, AFailedWriteChangesNoKeyAndNothingReachesTheEngines) {
  use_gpu(8);
  // A first good save gives a known state to fall back to: all jobs local, an empty cloud_base_url
  // row and, as the key was null, no cloud_api_key row.
  ok("set_engine_settings", settings_args(jobs("local", "local", "local", "local")));
  refuse_writes_of("cloud_model");
  json a = settings_args(jobs("api", "cloud", "cloud", "cloud"), "new-key");
  a["baseUrl"] = "http://other/";
  a["model"] = "other-model";
  EXPECT_NE(fails("set_engine_settings", a).find("disk is full"), std::string::npos);
  EXPECT_EQ(setting("llm_engine"), "local");
  EXPECT_EQ(json::parse(setting("think_jobs")), jobs("local", "local", "local", "local"));
  EXPECT_EQ(setting("cloud_base_url"), "");
  // The key is written only once the other settings are stored, so their failure leaves it
  // untouched.
  EXPECT_EQ(setting("cloud_api_key"), "<none>");
  // The engines are told after a successful write; until then they keep working with what the
  // store still holds.
  EXPECT_EQ(engines::current_think_jobs(), engines::think_jobs_for_engine("local"));
  EXPECT_EQ(engines::current_cloud_config().llm_engine, "local");
}

TEST_F(EngineCommands, AFailedKeyWriteSaysTheOtherSettingsWereSaved) {
  refuse_writes_of("cloud_api_key");
  json a = settings_args(jobs("api", "api", "api", "api"), "secret-key");
  a["baseUrl"] = "http://h/";
  a["model"] = "m";
  const std::string e = fails("set_engine_settings", a);
  EXPECT_NE(e.find("disk is full"), std::string::npos) << e;
  // The key is stored apart from the rest, so its failure cannot take the others back. The message
  // has to say so, and must not quote the key.
  EXPECT_NE(e.find("The other engine settings were saved."), std::string::npos) << e;
  EXPECT_EQ(e.find("secret-key"), std::string::npos) << e;
  EXPECT_EQ(setting("cloud_base_url"), "http://h/");
  EXPECT_EQ(json::parse(setting("think_jobs")), jobs("api", "api", "api", "api"));
  // The saved part still reaches the engines, although the command as a whole answers with an
  // error.
  EXPECT_EQ(engines::current_cloud_config().base_url, "http://h/");
}

TEST_F(EngineCommands, SavingHandsTheStoredTokenToTheEnginesAndClearsADamagedChoice) {
  put("you_token", "tok-1");
  put("think_jobs", "{not json");
  // put only reaches the database, so the damaged mark is set by hand as well.
  engines::set_think_jobs(engines::default_think_jobs(), /*damaged=*/true);
  ok("set_engine_settings", settings_args(jobs("cloud", "cloud", "cloud", "cloud")));
  EXPECT_FALSE(engines::think_jobs_damaged());
  EXPECT_EQ(engines::current_account_token(), "tok-1");
}

TEST_F(EngineCommands, WithoutADiscreteGpuTheViewMovesEveryJobToTheCloud) {
  // The list's type is spelled out because a string and nullptr together give the compiler no
  // common element type. The null round leaves llm_engine out, which must lead to the same move.
  for (const char* stored : std::initializer_list<const char*>{"local", nullptr}) {
    SCOPED_TRACE(stored ? stored : "no llm_engine row");
    // Clears what the first round's view wrote, so that the second round has to write it all
    // again.
    sql("DELETE FROM settings");
    if (stored) put("llm_engine", stored);
    put("think_jobs", jobs("local", "local", "api", "local").dump());
    json view = ok("get_engine_settings");
    EXPECT_EQ(view["engine"], "cloud");
    // Every job moves, even the dictation job that was stored as "api" and needs no GPU.
    EXPECT_EQ(view["jobs"], jobs("cloud", "cloud", "cloud", "cloud"));
    EXPECT_EQ(setting("llm_engine"), "cloud");
    EXPECT_EQ(json::parse(setting("think_jobs")), jobs("cloud", "cloud", "cloud", "cloud"));
    EXPECT_EQ(setting("transcribe_engine"), "whisper");
    EXPECT_EQ(engines::current_think_jobs(), engines::default_think_jobs());
  }
}

TEST_F(EngineCommands, TheViewLeavesACloudChoiceAndAGpuPcAlone) {
  put("llm_engine", "cloud");
  put("think_jobs", jobs("cloud", "cloud", "cloud", "local").dump());
  // The PC still has no GPU here, yet the local transcribe pick survives because the engine is
  // already "cloud".
  EXPECT_EQ(ok("get_engine_settings")["jobs"], jobs("cloud", "cloud", "cloud", "local"));
  // Moving the jobs would have written "whisper" here; a missing row shows that the view wrote
  // nothing.
  EXPECT_EQ(setting("transcribe_engine"), "<none>");

  use_gpu(8);
  put("llm_engine", "local");
  put("think_jobs", jobs("local", "local", "local", "local").dump());
  json view = ok("get_engine_settings");
  EXPECT_EQ(view["engine"], "local");
  EXPECT_EQ(setting("think_jobs"), jobs("local", "local", "local", "local").dump());
  EXPECT_EQ(setting("transcribe_engine"), "<none>");
}

TEST_F(EngineCommands, AStoredChoiceThatDoesNotReadShowsAsCloud) {
  use_gpu(8);
  // Valid JSON, but not an object of jobs. The view answers with the cloud defaults even though
  // llm_engine says "local" and the GPU would do, and it leaves the row unrepaired.
  put("think_jobs", "[1,2]");
  put("llm_engine", "local");
  EXPECT_EQ(ok("get_engine_settings")["jobs"], jobs("cloud", "cloud", "cloud", "cloud"));
  EXPECT_EQ(setting("think_jobs"), "[1,2]");
}

}  // namespace
}  // namespace vorda::testing
