/*
 * Turns stored settings into the engine state the rest of the program reads, and does the engines'
 * share of the start. The loaders treat a failed read and an absent value alike, as an empty
 * string, so the fallback rules meet one case only. start_engines checks the machine first, then
 * brings the stored choices into line with it, then hands over configuration, token and choice per
 * job, and last resolves the three local files. The choice per job is read again after steps that
 * may have written it, so the order of the steps matters.
 */
#include "engines/engine_settings.h"

#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "rules/transcribe_engine.h"
#include "runtime/data_dir.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

// The outer result tells whether the read worked, the inner optional whether the key has a value;
// a miss at either level gives an empty string.
std::string setting_or_empty(store::Db& db, const std::string& key) {
  auto v = store::get_setting(db, key);
  if (!v || !v->has_value()) return "";
  return **v;
}

std::string secret_or_empty(store::Db& db, const std::string& key) {
  auto v = store::get_secret(db, key);
  if (!v || !v->has_value()) return "";
  return **v;
}

std::shared_ptr<spdlog::logger> pipeline_logger() { return log::get("pipeline"); }

}  // namespace

LoadedThinkJobs load_think_jobs(store::Db& db) {
  const std::string stored = setting_or_empty(db, "think_jobs");
  // A blank value counts as no choice and falls through to llm_engine. Text that is there but does
  // not read returns here, with damaged set.
  if (!text::is_blank(stored)) {
    records::ThinkJobsSetting s = records::read_think_jobs_setting(stored);
    return {std::move(s.jobs), s.damaged};
  }
  const std::string engine = setting_or_empty(db, "llm_engine") == "local" ? "local" : "cloud";
  return {think_jobs_for_engine(engine), false};
}

CloudEngineConfig load_cloud_engine_config(store::Db& db) {
  CloudEngineConfig c;
  c.llm_engine = setting_or_empty(db, "llm_engine") == "local" ? "local" : "cloud";
  c.base_url = setting_or_empty(db, "cloud_base_url");
  c.api_key = secret_or_empty(db, "cloud_api_key");
  c.model = organize_model_or_default(setting_or_empty(db, "cloud_model"));
  return c;
}

void start_engines(store::Db& db, const std::function<std::string(const ThinkJobs&)>& transcribe_engine_for) {
  // Runs before the status check, which looks for the CUDA library beside the server: once it is
  // gone, a folder that also holds the Vulkan library can match an AMD card.
  remove_unsafe_cuda_dlls();
  const LocalAiStatus status = get_local_ai_status();
  set_local_ai_allowed(status.safe);
  if (!status.safe) pipeline_logger()->warn("local AI disabled by safety check: {}", status.message);

  CloudEngineConfig cfg = load_cloud_engine_config(db);
  if (!status.offered) {
    const LoadedThinkJobs stored = load_think_jobs(db);
    if (!(cfg.llm_engine == "cloud" && think_engine_label(stored.jobs) == "cloud")) {
      // cfg follows the store only when the write worked, so the configuration applied below
      // agrees with what is stored.
      if (auto s = store::set_setting(db, "llm_engine", "cloud"); s)
        cfg.llm_engine = "cloud";
      else
        pipeline_logger()->warn("could not leave On this computer: {}", s.error());
      // A stored choice that does not read is kept as it is for the user to see and
      // replace; it already counts as all-cloud.
      if (!stored.damaged) (void)store::set_setting(db, "think_jobs", think_jobs_to_json(default_think_jobs()));
    }
  }

  // Read after the possible reset above, so that transcribe_engine is derived from the choice now
  // in the store.
  const LoadedThinkJobs jobs = load_think_jobs(db);
  // Without a rule of the caller's, the one the commands use (every pick gives "whisper").
  const std::string transcribe_engine = transcribe_engine_for ? transcribe_engine_for(jobs.jobs)
                                                              : rules::transcribe_engine_for_jobs(jobs.jobs);
  (void)store::set_setting(db, "transcribe_engine", transcribe_engine);

  const std::string stored_model = setting_or_empty(db, "cloud_model");
  // cfg.model has already been through organize_model_or_default, so the raw stored name is tested
  // and cfg.model is what gets written back.
  if (is_nano_model(stored_model)) {
    if (auto s = store::set_setting(db, "cloud_model", cfg.model); !s)
      pipeline_logger()->warn("could not replace nano organize model: {}", s.error());
  }

  // The "LLM engine" line of apply_engine_settings says the same with its reason.
  pipeline_logger()->debug("Think stack: {}", cfg.llm_engine == "local" ? "local" : "cloud");
  apply_engine_settings(std::move(cfg));
  const LoadedThinkJobs fresh = load_think_jobs(db);
  set_think_jobs(fresh.jobs, fresh.damaged);
  set_account_token(secret_or_empty(db, "you_token"));

  auto server = runtime::llama_server_path();
  auto chat_model = local_organize_model_path();
  auto embed_model = runtime::resolve_resource(std::string("models/") + kEmbedModelFile);
  // start_llm_runtime takes the three paths together, so a missing embedding model alone also
  // leaves the chat server without a configuration.
  if (server && chat_model && embed_model) {
    start_llm_runtime(*server, *chat_model, *embed_model);
    return;
  }
  // One line names every part that is missing, in the order server, organize model,
  // embedding model.
  std::vector<std::string> missing;
  if (!server) missing.push_back(server.error());
  if (!chat_model) missing.push_back(chat_model.error());
  if (!embed_model) missing.push_back(embed_model.error());
  pipeline_logger()->warn("warm servers disabled: {}", fmt::join(missing, "; "));
}

}  // namespace vorda::engines
