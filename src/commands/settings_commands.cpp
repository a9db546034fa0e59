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

Answer read_switch(Call& call, const char* key, bool fallback) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto value = store::read_flag_setting(*(*state)->db, key, fallback);
  if (!value) return Answer::fail(value.error());
  return Answer::flag(*value);
}

Answer write_switch(Call& call, const char* key) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto enabled = call.flag("enabled");
  if (!enabled) return Answer::fail(enabled.error());
  if (auto s = store::set_setting(*(*state)->db, key, *enabled ? "on" : "off"); !s) return Answer::fail(s.error());
  return Answer::flag(*enabled);
}

Answer invoke_get_mcp_audio_access(Call& call) { return read_switch(call, "mcp_audio_access", false); }
Answer invoke_set_mcp_audio_access(Call& call) { return write_switch(call, "mcp_audio_access"); }
Answer invoke_get_session_drop_fillers(Call& call) { return read_switch(call, "session_drop_fillers", true); }
Answer invoke_set_session_drop_fillers(Call& call) { return write_switch(call, "session_drop_fillers"); }
Answer invoke_get_voice_activation(Call& call) { return read_switch(call, "voice_activation", true); }
Answer invoke_set_voice_activation(Call& call) { return write_switch(call, "voice_activation"); }

// The page restores its sign-in from this answer, so it is the token itself.
Answer invoke_get_you_token(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto token = store::get_secret(*(*state)->db, "you_token");
  if (!token) return Answer::fail(token.error());
  return Answer::text(token->value_or(""));
}

Answer invoke_set_you_token(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto token = call.text("token");
  if (!token) return Answer::fail(token.error());
  const std::string trimmed = text::trim(*token);
  if (auto s = store::set_secret(*(*state)->db, "you_token", trimmed); !s) return Answer::fail(s.error());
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

Answer invoke_get_engine_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  store::Db& db = *(*state)->db;
  if (!has_discrete_gpu()) {
    auto stored = store::get_setting(db, "llm_engine");
    if (!stored) return Answer::fail(stored.error());
    if (stored->value_or("") != "cloud") {
      // Nothing runs on this PC without a discrete GPU: every job moves to the cloud.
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

Answer invoke_set_engine_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto engine = call.text("engine");
  if (!engine) return Answer::fail(engine.error());
  auto base_url = call.text("baseUrl");
  if (!base_url) return Answer::fail(base_url.error());
  auto api_key = call.opt_text("apiKey");
  if (!api_key) return Answer::fail(api_key.error());
  auto model = call.text("model");
  if (!model) return Answer::fail(model.error());
  auto given_jobs = call.opt_arg<records::ThinkJobs>("jobs");
  if (!given_jobs) return Answer::fail(given_jobs.error());
  store::Db& db = *(*state)->db;

  const records::ThinkJobs jobs = given_jobs->has_value()
                                      ? **given_jobs
                                      : engines::think_jobs_for_engine(text::trim(*engine) == "local" ? "local" : "cloud");
  const std::string label = engines::think_engine_label(jobs);
  if (label == "local" && !has_discrete_gpu()) return Answer::fail(kNeedsGpuText);

  if (auto s = store::set_settings(db, {{"llm_engine", label},
                                        {"think_jobs", engines::think_jobs_to_json(jobs)},
                                        {"transcribe_engine", rules::transcribe_engine_for_jobs(jobs)},
                                        {"cloud_base_url", text::trim(*base_url)},
                                        {"cloud_model", engines::organize_model_or_default(text::trim(*model))}});
      !s)
    return Answer::fail(s.error());

  // The key is written after the other settings are committed; a blank or absent key
  // keeps the stored one (this command never clears it).
  std::string key_error;
  if (api_key->has_value() && !text::is_blank(**api_key)) {
    if (auto s = store::set_secret(db, "cloud_api_key", text::trim(**api_key)); !s)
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
Answer invoke_test_cloud_engine(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  const engines::CloudEngineConfig config = engines::load_cloud_engine_config(*(*state)->db);
  try {
    auto [message, ok] = engines::run_engine_test_blocking(config);
    return Answer::success(json::to_text(records::OkMessage{ok, message}));
  } catch (const std::exception& e) {
    return Answer::fail(std::string("cloud test stopped: ") + e.what());
  }
}

// ---- transcription and the local AI check ----

Answer invoke_get_transcribe_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  store::Db& db = *(*state)->db;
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

Answer invoke_set_transcribe_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  // The engine follows the choice per job; the argument is read (and must be text) only.
  auto wanted = call.text("engine");
  if (!wanted) return Answer::fail(wanted.error());
  auto windows_backup = call.flag("windowsBackup");
  if (!windows_backup) return Answer::fail(windows_backup.error());
  store::Db& db = *(*state)->db;

  const std::string engine = rules::transcribe_engine_for_jobs(engines::load_think_jobs(db).jobs);
  const bool backup = engine == "whisper" && *windows_backup;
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

// Installs what the local models need ("local-models-setup" events), hands the installed
// files to the local runtime and answers whether the models are ready.
Answer invoke_ensure_local_models(Call& call) {
  auto tier = call.opt_text("tierId");
  if (!tier) return Answer::fail(tier.error());
  if (auto s = engines::install_local_models(call.app(), *tier); !s) return Answer::fail(s.error());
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

Answer invoke_list_organizer_modes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto enabled = store::get_organizer_modes(*(*state)->db);
  if (!enabled) return Answer::fail(enabled.error());
  return Answer::success(modes_answer(*enabled));
}

Answer invoke_set_organizer_mode(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto enabled = call.flag("enabled");
  if (!enabled) return Answer::fail(enabled.error());
  // Read, change and save in one transaction: two quick toggles never undo each other.
  // The list is saved even when nothing changed, so the default gets written down.
  auto saved = store::update_organizer_modes(*(*state)->db, [&](std::vector<std::string> modes) {
    if (*enabled) {
      if (rules::is_builtin_lens(*id) && std::find(modes.begin(), modes.end(), *id) == modes.end())
        modes.push_back(*id);
    } else {
      std::erase(modes, *id);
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
    {"ensure_local_models", invoke_ensure_local_models},
    {"ensure_whisper_setup", invoke_ensure_whisper_setup},
    {"get_engine_settings", invoke_get_engine_settings},
    {"get_local_ai_status", invoke_get_local_ai_status},
    {"get_mcp_audio_access", invoke_get_mcp_audio_access},
    {"get_session_drop_fillers", invoke_get_session_drop_fillers},
    {"get_transcribe_settings", invoke_get_transcribe_settings},
    {"get_voice_activation", invoke_get_voice_activation},
    {"get_you_token", invoke_get_you_token},
    {"list_organizer_modes", invoke_list_organizer_modes},
    {"set_engine_settings", invoke_set_engine_settings},
    {"set_mcp_audio_access", invoke_set_mcp_audio_access},
    {"set_organizer_mode", invoke_set_organizer_mode},
    {"set_session_drop_fillers", invoke_set_session_drop_fillers},
    {"set_transcribe_settings", invoke_set_transcribe_settings},
    {"set_voice_activation", invoke_set_voice_activation},
    {"set_you_token", invoke_set_you_token},
    {"test_cloud_engine", invoke_test_cloud_engine, Runs::OnRuntime},
};

}  // namespace

CommandTable settings_commands() { return kSettingsCommands; }

}  // namespace vorda::commands
