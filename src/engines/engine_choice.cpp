/*
 * Keeps the engine choice per job, the cloud configuration and the account token in process-wide
 * state, and works out from them which target answers a job. Setters replace each value under its
 * own lock, and getters hand out copies. Resolving a job reads the choice first, then the
 * configuration and token, and yields a target or a text for the user. The readiness checks and
 * the organize lookup build on the same rules.
 */
#include "engines/engine_choice.h"

#include <fmt/format.h>

#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "runtime/data_dir.h"
#include "util/log.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

// The picks and the flag sit together so that one lock covers both and a reader never pairs new
// picks with an old flag.
struct JobsState {
  ThinkJobs jobs{};  // every source and model empty until the settings are applied
  bool damaged = false;
};

PoisonMutex g_jobs_mu;
JobsState g_jobs;
PoisonMutex g_engine_mu("engine lock");
CloudEngineConfig g_engine;
// The description the last "LLM engine" line gave: a configuration applied again with the
// same outcome (the page reads the settings at every start) is not said again.
std::string g_engine_said;
// Where both are held, this lock is taken after g_engine_mu, because the readiness check reads the
// token while the configuration is locked. Taking them the other way round could deadlock.
PoisonMutex g_token_mu;
std::string g_token;

// Returns a copy, so callers work on it without the lock. If the lock fails, the default picks
// stand in and are not marked damaged.
JobsState current_jobs_state() {
  auto g = g_jobs_mu.lock();
  if (!g) return JobsState{default_think_jobs(), false};
  return g_jobs;
}

// The result points into `jobs`, which must outlive it. "test" shares the dictation pick, and a
// name not listed here falls to organize.
const JobPick& pick_for(const ThinkJobs& jobs, std::string_view job) {
  if (job == "transcribe") return jobs.transcribe;
  if (job == "dictation" || job == "test") return jobs.dictation;
  if (job == "chat") return jobs.chat;
  return jobs.organize;
}

// "transcribe" and unknown names are labelled "organize", so the label is always one of four
// words.
std::string service_label(std::string_view job) {
  if (job == "test" || job == "chat" || job == "dictation") return std::string(job);
  return "organize";
}

}  // namespace

ThinkJobs think_jobs_for_engine(std::string_view llm_engine) {
  if (llm_engine != "local") return default_think_jobs();
  const JobPick local{"local", ""};
  return ThinkJobs{local, local, local, local};
}

std::string think_engine_label(const ThinkJobs& jobs) {
  if (jobs.organize.source == "local" || jobs.chat.source == "local" || jobs.dictation.source == "local")
    return "local";
  return "cloud";
}

// The fallback looks the same as a real default choice, so a caller that needs the damaged flag
// has to learn of the failure some other way.
ThinkJobs parse_think_jobs(std::string_view text) {
  const std::string_view trimmed = text::trim_view(text);
  if (trimmed.empty()) return default_think_jobs();
  auto jobs = records::parse_think_jobs_json(trimmed);
  if (!jobs) return default_think_jobs();
  return std::move(jobs).value();
}

void set_think_jobs(const ThinkJobs& jobs, bool damaged) {
  auto g = g_jobs_mu.lock();
  if (!g) return;
  g_jobs = JobsState{jobs, damaged};
}

ThinkJobs current_think_jobs() { return current_jobs_state().jobs; }
bool think_jobs_damaged() { return current_jobs_state().damaged; }

void set_account_token(std::string_view token) {
  // Trimming here lets the readers test for a token with empty() alone: one made of blanks is
  // stored as none.
  std::string t = text::trim(token);
  auto g = g_token_mu.lock();
  if (!g) return;
  g_token = std::move(t);
}

std::string current_account_token() {
  auto g = g_token_mu.lock();
  if (!g) return "";
  return g_token;
}

// Compares whole segments between '-', '/' and '_', ignoring ASCII case: "openai/gpt-5-Nano"
// splits into openai, gpt, 5 and nano and matches, while "nanotext" does not.
bool is_nano_model(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  std::size_t start = 0;
  // Runs one step past the last character so that the final segment, which has no separator after
  // it, is tested too.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i == lower.size() || lower[i] == '-' || lower[i] == '/' || lower[i] == '_') {
      if (std::string_view(lower).substr(start, i - start) == "nano") return true;
      start = i + 1;
    }
  }
  return false;
}

// A nano name is replaced whole, with any provider prefix it had. A blank name comes back empty,
// which callers report as a missing model.
std::string organize_model_or_default(std::string_view name) {
  if (is_nano_model(name)) return "gpt-5-mini";
  return text::trim(name);
}

// Keeps the last four characters, so "sk-abc123" gives "c123"; a key of four or fewer comes back
// whole. Decoding first keeps a multi-byte character from being split.
std::string key_hint(std::string_view key) {
  std::u32string chars = text::decode_utf8(key);
  if (chars.size() > 4) chars.erase(0, chars.size() - 4);
  return text::encode_utf8(chars);
}

std::optional<std::string> cloud_not_ready_reason(const CloudEngineConfig& config) {
  // With an account token the hosted service can answer, so blank endpoint fields no longer
  // matter. This takes the token lock.
  if (!current_account_token().empty()) return std::nullopt;
  const bool no_url = text::is_blank(config.base_url);
  const bool no_key = text::is_blank(config.api_key);
  if (no_url && no_key) return "Sign in.";
  if (no_url) return "No service URL.";
  if (no_key) return "Sign in.";
  if (text::is_blank(config.model)) return "No organize model.";
  return std::nullopt;
}

void apply_engine_settings(CloudEngineConfig config) {
  // Anything but the exact word "local", an empty value included, is stored as "cloud".
  config.llm_engine = config.llm_engine == "local" ? "local" : "cloud";
  config.model = organize_model_or_default(config.model);
  std::string description;
  if (config.llm_engine == "local") {
    description = "this computer";
  } else if (auto reason = cloud_not_ready_reason(config)) {
    description = fmt::format("cloud is not ready — {} Will not answer on this computer.", *reason);
  } else {
    description = fmt::format("cloud ({} @ {}) — this computer stays off the think path", config.model, config.base_url);
  }
  bool changed = true;
  {
    // The description is finished before this point because `config` is moved away here. Comparing
    // and replacing the last text under the same lock keeps two calls from both logging one
    // change.
    auto g = g_engine_mu.lock();
    if (g) {
      g_engine = std::move(config);
      changed = description != g_engine_said;
      g_engine_said = description;
    }
  }
  if (changed) log::get("llm_server")->info("LLM engine: {}", description);
}

CloudEngineConfig current_cloud_config() {
  auto g = g_engine_mu.lock();
  if (!g) return {};
  return g_engine;
}

bool ready_cloud_config() {
  auto g = g_engine_mu.lock();
  if (!g) return false;
  return g_engine.llm_engine != "local" && !cloud_not_ready_reason(g_engine);
}

// Checks run from the choice to the configuration: a damaged choice fails at once, and a local
// pick returns before the engine lock or the token is touched.
Result<EngineTarget> resolve_job_engine(std::string_view job) {
  const JobsState state = current_jobs_state();
  if (state.damaged) return err(kDamagedChoiceText);
  const JobPick& pick = pick_for(state.jobs, job);
  const records::JobSource source = records::job_source_kind(pick.source);
  if (source == records::JobSource::Local) return EngineTarget{LocalTarget{}};
  if (source == records::JobSource::Unknown && !pick.source.empty())
    return err(fmt::format("Engine choice '{}' is not known — pick an engine in Settings.", pick.source));

  auto g = g_engine_mu.lock();
  if (!g) return err("engine lock");
  const std::string label = service_label(job);
  const std::string token = current_account_token();
  if (source == records::JobSource::Api) {
    CloudEngineConfig copy = g_engine;
    // An "api" pick brings its own model; the URL and key still come from the shared
    // configuration, which stays unchanged because this is a copy.
    copy.model = organize_model_or_default(pick.model);
    if (text::is_blank(copy.model)) return err("No model.");
    // A signed-in user with an incomplete endpoint is sent to the hosted service with the picked
    // model. With both URL and key present, the endpoint wins even over a token.
    if (!token.empty() && (text::is_blank(copy.base_url) || text::is_blank(copy.api_key)))
      return EngineTarget{ServiceTarget{copy.model, label}};
    if (auto reason = cloud_not_ready_reason(copy)) return err("Cloud brain isn't ready — " + *reason);
    return EngineTarget{EndpointTarget{std::move(copy)}};
  }
  // Here the token wins over a complete endpoint, the reverse of the "api" case, and the empty
  // model leaves the choice to the service.
  if (!token.empty()) return EngineTarget{ServiceTarget{"", label}};
  if (auto reason = cloud_not_ready_reason(g_engine)) return err("Cloud brain isn't ready — " + *reason);
  CloudEngineConfig copy = g_engine;
  copy.model = organize_model_or_default(copy.model);
  return EngineTarget{EndpointTarget{std::move(copy)}};
}

std::optional<std::string> missing_thinking_brain(std::string_view job) {
  auto target = resolve_job_engine(job);
  if (!target) return target.error();
  // A service or endpoint target has already passed its readiness checks while resolving, so only
  // the local engine needs more.
  if (!std::holds_alternative<LocalTarget>(*target)) return std::nullopt;
  if (!local_ai_allowed()) return std::string(kNotAllowedText);
  // Organize runs the one-shot program; the other jobs the chat server, which the runtime
  // is configured for only when its program and models are installed.
  const bool installed = job == "organize" ? runtime::llama_cli_path().ok() && local_organize_model_path().ok()
                                           : llm_server_config().has_value();
  if (!installed) return std::string(kNoThinkingBrainText);
  return std::nullopt;
}

Result<std::pair<std::string, std::string>> resolve_organize_engine() {
  auto cli = runtime::llama_cli_path();
  auto model = local_organize_model_path();
  auto target = resolve_job_engine("organize");
  // A resolve error comes before a missing program or model. Those two lookups count only for a
  // local target, so a cloud choice works with nothing installed.
  if (!target) return std::move(target).take_error();
  if (std::holds_alternative<LocalTarget>(*target)) {
    if (!cli) return std::move(cli).take_error();
    if (!model) return std::move(model).take_error();
    return std::pair{cli->string(), model->string()};
  }
  return std::pair<std::string, std::string>{"cloud", "cloud"};
}

void reset_engine_state() {
  // Sets empty sources, not the default picks. Each value is reset under its own lock in turn, so
  // a concurrent reader can see a mix of old and new.
  set_think_jobs(ThinkJobs{}, false);
  {
    auto g = g_engine_mu.lock();
    if (g) {
      g_engine = {};
      // Forgetting the last text makes the next applied configuration log its line again.
      g_engine_said.clear();
    }
  }
  set_account_token("");
}

}  // namespace vorda::engines
