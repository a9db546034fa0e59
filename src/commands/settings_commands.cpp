// Settings the page edits: the on/off switches and the account token, the engine of each
// AI job, transcription and the local AI check, the organizer's modes, start at login.
//
// Secrets (the account token, the endpoint's API key) go through the secret store and are
// never logged; the engine views answer only whether a key is set and its last four
// characters. Commands that store several keys store them in one transaction, so a failed
// write leaves every key as it was and nothing is handed to the engines.
#include <algorithm>

#include "commands/areas.h"
#include "engines/engine_choice.h"
#include "engines/engine_settings.h"
#include "engines/engine_test.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "engines/model_install.h"
#include "engines/whisper_setup.h"
#include "json/record.h"
#include "platform/autostart.h"
#include "platform/paths.h"
#include "records/views.h"
#include "rules/lenses.h"
#include "rules/transcribe_engine.h"
#include "runtime/data_dir.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "util/text.h"

namespace vorda::commands {
namespace {

// ---- switches and the account token ----

Answer read_switch(runtime::AppState& state, const char* key, bool fallback) {
  auto value = store::read_flag_setting(*state.db, key, fallback);
  if (!value) return Answer::fail(value.error());
  return Answer::flag(*value);
}

struct SwitchArgs {
  bool enabled = false;
};
const json::Record<SwitchArgs>& json_record(const SwitchArgs*) {
  static const json::Record<SwitchArgs> r{"SwitchArgs", {json::field("enabled", &SwitchArgs::enabled)}};
  return r;
}

Answer write_switch(runtime::AppState& state, const SwitchArgs& args, const char* key) {
  if (auto s = store::set_setting(*state.db, key, args.enabled ? "on" : "off"); !s) return Answer::fail(s.error());
  return Answer::flag(args.enabled);
}

Answer invoke_get_mcp_audio_access(Call&, runtime::AppState& state) {
  return read_switch(state, "mcp_audio_access", false);
}
Answer invoke_set_mcp_audio_access(Call&, runtime::AppState& state, const SwitchArgs& args) {
  return write_switch(state, args, "mcp_audio_access");
}
Answer invoke_get_session_drop_fillers(Call&, runtime::AppState& state) {
  return read_switch(state, "session_drop_fillers", true);
}
Answer invoke_set_session_drop_fillers(Call&, runtime::AppState& state, const SwitchArgs& args) {
  return write_switch(state, args, "session_drop_fillers");
}
Answer invoke_get_voice_activation(Call&, runtime::AppState& state) {
  return read_switch(state, "voice_activation", true);
}
Answer invoke_set_voice_activation(Call&, runtime::AppState& state, const SwitchArgs& args) {
  return write_switch(state, args, "voice_activation");
}

// The page restores its sign-in from this answer, so it is the token itself.
Answer invoke_get_you_token(Call&, runtime::AppState& state) {
  auto token = store::get_secret(*state.db, "you_token");
  if (!token) return Answer::fail(token.error());
  return Answer::text(token->value_or(""));
}

struct SetYouTokenArgs {
  std::string token;
};
const json::Record<SetYouTokenArgs>& json_record(const SetYouTokenArgs*) {
  using R = SetYouTokenArgs;
  static const json::Record<R> r{"SetYouTokenArgs", {json::field("token", &R::token)}};
  return r;
}

Answer invoke_set_you_token(Call&, runtime::AppState& state, const SetYouTokenArgs& args) {
  const std::string trimmed = text::trim(args.token);
  if (auto s = store::set_secret(*state.db, "you_token", trimmed); !s) return Answer::fail(s.error());
  engines::set_account_token(trimmed);
  return Answer::null();
}

// ---- the engine of each job ----

constexpr const char* kNeedsGpuText = engines::kNeedsGpuText;

bool has_discrete_gpu() {
  const engines::GpuVram vram = engines::gpu_vram_probe();
  return engines::at_least(std::max(vram.nvidia_gb, vram.amd_gb), engines::kDiscreteGpuGb);
}

// What the engine panel shows; never fails (what does not read counts as empty).
records::EngineSettings engine_settings_view(store::Db& db) {
  const engines::CloudEngineConfig config = engines::load_cloud_engine_config(db);
  const std::string key = text::trim(config.api_key);
  records::EngineSettings view;
  view.engine = config.llm_engine;
  view.baseUrl = config.base_url;
  view.model = config.model;
  view.hasKey = !key.empty();
  view.keyHint = engines::key_hint(key);
  view.jobs = engines::load_think_jobs(db).jobs;
  return view;
}

Answer answer_view(store::Db& db) { return Answer::success(json::to_text(engine_settings_view(db))); }

// Hands the stored configuration and choice per job to the engines.
void apply_stored_engine_state(store::Db& db) {
  engines::apply_engine_settings(engines::load_cloud_engine_config(db));
  const engines::LoadedThinkJobs jobs = engines::load_think_jobs(db);
  engines::set_think_jobs(jobs.jobs, jobs.damaged);
}

Answer invoke_get_engine_settings(Call&, runtime::AppState& state) {
  store::Db& db = *state.db;
  if (!has_discrete_gpu()) {
    auto stored = store::get_setting(db, "llm_engine");
    if (!stored) return Answer::fail(stored.error());
    if (stored->value_or("") != "cloud") {
      // Nothing runs on this computer without a discrete GPU: every job moves to the cloud.
      const records::ThinkJobs cloud = engines::default_think_jobs();
      if (auto s = store::set_settings(db, {{"llm_engine", "cloud"},
                                            {"think_jobs", engines::think_jobs_to_json(cloud)},
                                            {"transcribe_engine", rules::transcribe_engine_for_jobs(cloud)}});
          !s)
        return Answer::fail(s.error());
      apply_stored_engine_state(db);
    }
  }
  return answer_view(db);
}

struct SetEngineSettingsArgs {
  std::string engine;
  std::string base_url;
  std::optional<std::string> api_key;
  std::string model;
  std::optional<records::ThinkJobs> jobs;
};
const json::Record<SetEngineSettingsArgs>& json_record(const SetEngineSettingsArgs*) {
  using R = SetEngineSettingsArgs;
  static const json::Record<R> r{"SetEngineSettingsArgs",
                                 {json::field("engine", &R::engine),
                                  json::field("baseUrl", &R::base_url),
                                  json::field("apiKey", &R::api_key),
                                  json::field("model", &R::model),
                                  json::field("jobs", &R::jobs)}};
  return r;
}

Answer invoke_set_engine_settings(Call&, runtime::AppState& state, const SetEngineSettingsArgs& args) {
  store::Db& db = *state.db;

  const records::ThinkJobs jobs =
      args.jobs.has_value() ? *args.jobs
                          : engines::think_jobs_for_engine(text::trim(args.engine) == "local" ? "local" : "cloud");
  const std::string label = engines::think_engine_label(jobs);
  if (label == "local" && !has_discrete_gpu()) return Answer::fail(kNeedsGpuText);

  if (auto s = store::set_settings(db, {{"llm_engine", label},
                                        {"think_jobs", engines::think_jobs_to_json(jobs)},
                                        {"transcribe_engine", rules::transcribe_engine_for_jobs(jobs)},
                                        {"cloud_base_url", text::trim(args.base_url)},
                                        {"cloud_model", engines::organize_model_or_default(text::trim(args.model))}});
      !s)
    return Answer::fail(s.error());

  // The key is written after the other settings are committed; a blank or absent key
  // keeps the stored one (this command never clears it).
  std::string key_error;
  if (args.api_key.has_value() && !text::is_blank(*args.api_key)) {
    if (auto s = store::set_secret(db, "cloud_api_key", text::trim(*args.api_key)); !s)
      key_error = "Could not save the API key: " + s.error() + " The other engine settings were saved.";
  }

  engines::apply_engine_settings(engines::load_cloud_engine_config(db));
  engines::set_think_jobs(jobs);  // a readable choice: clears a damaged one
  auto token = store::get_secret(db, "you_token");
  if (!token) return Answer::fail(token.error());
  engines::set_account_token(token->value_or(""));
  if (!key_error.empty()) return Answer::fail(key_error);
  return answer_view(db);
}

// Tries the stored cloud configuration (not the copy the engines hold) once. A failed test
// is an answer ({ok false, the reason}); only a test that broke down fails the command.
// Runs on the asynchronous runtime, so the network wait holds no command thread.
Answer invoke_test_cloud_engine(Call&, runtime::AppState& state) {
  const engines::CloudEngineConfig config = engines::load_cloud_engine_config(*state.db);
  try {
    auto [message, ok] = engines::run_engine_test_blocking(config);
    return Answer::success(json::to_text(records::OkMessage{ok, message}));
  } catch (const std::exception& e) {
    return Answer::fail(std::string("cloud test stopped: ") + e.what());
  }
}

// ---- transcription and the local AI check ----

Answer invoke_get_transcribe_settings(Call&, runtime::AppState& state) {
  store::Db& db = *state.db;
  const std::string engine = rules::transcribe_engine_for_jobs(engines::load_think_jobs(db).jobs);
  auto stored = store::get_transcribe_engine_setting(db);
  if (!stored) return Answer::fail(stored.error());
  if (*stored != engine) {
    if (auto s = store::set_setting(db, "transcribe_engine", engine); !s) return Answer::fail(s.error());
  }
  auto backup = store::get_transcribe_windows_backup(db);
  if (!backup) return Answer::fail(backup.error());
  return Answer::success(json::to_text(records::TranscribeSettings{engine, *backup, engines::whisper_ready()}));
}

struct SetTranscribeSettingsArgs {
  std::string engine;  // the engine follows the choice per job: read (and must be text) only
  bool windows_backup = false;
};
const json::Record<SetTranscribeSettingsArgs>& json_record(const SetTranscribeSettingsArgs*) {
  using R = SetTranscribeSettingsArgs;
  static const json::Record<R> r{"SetTranscribeSettingsArgs",
                                 {json::field("engine", &R::engine),
                                  json::field("windowsBackup", &R::windows_backup)}};
  return r;
}

Answer invoke_set_transcribe_settings(Call& call, runtime::AppState& state, const SetTranscribeSettingsArgs& args) {
  store::Db& db = *state.db;

  const std::string engine = rules::transcribe_engine_for_jobs(engines::load_think_jobs(db).jobs);
  const bool backup = engine == "whisper" && args.windows_backup;
  if (auto s = store::set_settings(db, {{"transcribe_engine", engine},
                                        {"transcribe_windows_backup", backup ? "on" : "off"}});
      !s)
    return Answer::fail(s.error());
  if (engine == "whisper") {
    if (auto s = engines::ensure_whisper_setup(call.app()); !s) return Answer::fail(s.error());
  }
  return Answer::success(json::to_text(records::TranscribeSettings{engine, backup, engines::whisper_ready()}));
}

Answer invoke_ensure_whisper_setup(Call& call) {
  if (auto s = engines::ensure_whisper_setup(call.app()); !s) return Answer::fail(s.error());
  return Answer::flag(true);
}

Answer invoke_get_local_ai_status(Call&) {
  const engines::LocalAiStatus status = engines::get_local_ai_status();
  engines::set_local_ai_allowed(status.safe);
  return Answer::success(json::to_text(status));
}

struct EnsureLocalModelsArgs {
  std::optional<std::string> tier_id;
};
const json::Record<EnsureLocalModelsArgs>& json_record(const EnsureLocalModelsArgs*) {
  using R = EnsureLocalModelsArgs;
  static const json::Record<R> r{"EnsureLocalModelsArgs", {json::field("tierId", &R::tier_id)}};
  return r;
}

// Installs what the local models need ("local-models-setup" events), hands the installed
// files to the local runtime and answers whether the models are ready.
Answer invoke_ensure_local_models(Call& call, const EnsureLocalModelsArgs& args) {
  if (auto s = engines::install_local_models(call.app(), args.tier_id); !s) return Answer::fail(s.error());
  auto server = runtime::llama_server_path();
  auto chat_model = engines::local_organize_model_path();
  auto embed_model = runtime::resolve_resource(std::string("models/") + engines::kEmbedModelFile);
  if (server && chat_model && embed_model) engines::start_llm_runtime(*server, *chat_model, *embed_model);
  const engines::LocalAiStatus status = engines::get_local_ai_status();
  engines::set_local_ai_allowed(status.safe);
  return Answer::flag(status.modelsReady);
}

// ---- the organizer's modes ----

std::string modes_answer(const std::vector<std::string>& enabled) {
  std::vector<records::OrganizerMode> modes;
  for (const rules::Lens& lens : rules::builtin_lenses()) {
    const bool on = std::find(enabled.begin(), enabled.end(), lens.id) != enabled.end();
    modes.push_back({std::string(lens.id), std::string(lens.label), std::string(lens.description), on});
  }
  return json::to_text(modes);
}

Answer invoke_list_organizer_modes(Call&, runtime::AppState& state) {
  auto enabled = store::get_organizer_modes(*state.db);
  if (!enabled) return Answer::fail(enabled.error());
  return Answer::success(modes_answer(*enabled));
}

struct SetOrganizerModeArgs {
  std::string id;
  bool enabled = false;
};
const json::Record<SetOrganizerModeArgs>& json_record(const SetOrganizerModeArgs*) {
  using R = SetOrganizerModeArgs;
  static const json::Record<R> r{"SetOrganizerModeArgs",
                                 {json::field("id", &R::id),
                                  json::field("enabled", &R::enabled)}};
  return r;
}

Answer invoke_set_organizer_mode(Call&, runtime::AppState& state, const SetOrganizerModeArgs& args) {
  // Read, change and save in one transaction: two quick toggles never undo each other.
  // The list is saved even when nothing changed, so the default gets written down.
  auto saved = store::update_organizer_modes(*state.db, [&](std::vector<std::string> modes) {
    if (args.enabled) {
      if (rules::is_builtin_lens(args.id) && std::find(modes.begin(), modes.end(), args.id) == modes.end())
        modes.push_back(args.id);
    } else {
      std::erase(modes, args.id);
    }
    return modes;
  });
  if (!saved) return Answer::fail(saved.error());
  return Answer::success(modes_answer(*saved));
}

// ---- start at login ----

Answer invoke_enable_autostart(Call&) {
  const std::filesystem::path self = platform::current_exe();
  if (self.empty()) return Answer::fail("Cannot find the program to start at login.");
  return Answer::from(platform::enable_autostart(self));
}

constexpr CommandEntry kSettingsCommands[] = {
    {"enable_autostart", invoke_enable_autostart},
    {"ensure_local_models", run<invoke_ensure_local_models>},
    {"ensure_whisper_setup", invoke_ensure_whisper_setup},
    {"get_engine_settings", run<invoke_get_engine_settings>},
    {"get_local_ai_status", invoke_get_local_ai_status},
    {"get_mcp_audio_access", run<invoke_get_mcp_audio_access>},
    {"get_session_drop_fillers", run<invoke_get_session_drop_fillers>},
    {"get_transcribe_settings", run<invoke_get_transcribe_settings>},
    {"get_voice_activation", run<invoke_get_voice_activation>},
    {"get_you_token", run<invoke_get_you_token>},
    {"list_organizer_modes", run<invoke_list_organizer_modes>},
    {"set_engine_settings", run<invoke_set_engine_settings>},
    {"set_mcp_audio_access", run<invoke_set_mcp_audio_access>},
    {"set_organizer_mode", run<invoke_set_organizer_mode>},
    {"set_session_drop_fillers", run<invoke_set_session_drop_fillers>},
    {"set_transcribe_settings", run<invoke_set_transcribe_settings>},
    {"set_voice_activation", run<invoke_set_voice_activation>},
    {"set_you_token", run<invoke_set_you_token>},
    {"test_cloud_engine", run<invoke_test_cloud_engine>, Runs::OnRuntime},
};

}  // namespace

CommandTable settings_commands() { return kSettingsCommands; }

}  // namespace vorda::commands
