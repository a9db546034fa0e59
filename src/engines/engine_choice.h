// Which engine serves each AI job: the local model server, the user's OpenAI-style
// endpoint ("api"), or the hosted model service with the user's account token ("cloud").
//
// The process holds three values, each behind its own lock: the choice per job, the
// cloud engine configuration (the "engine lock") and the account token. The pipeline's
// start fills them from the settings (engines/engine_settings.h) and every save of the
// engine settings repeats that. `resolve_job_engine` turns a job name into a target.
//
// Two refusals keep transcripts on the machine when the choice is not what the user made:
// a source that is none of the known words (a typo) and a stored choice that could not be
// read ("damaged") never route to the hosted service; they resolve to an error telling
// the user to pick an engine. The empty source of the start state still routes like "cloud".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "records/settings.h"
#include "util/result.h"

namespace vorda::engines {

using records::JobPick;
using records::ThinkJobs;

struct CloudEngineConfig {
  std::string llm_engine;  // "local" or "cloud"
  std::string base_url;
  std::string api_key;
  std::string model;
  bool operator==(const CloudEngineConfig&) const = default;
};

struct LocalTarget {
  bool operator==(const LocalTarget&) const = default;
};
struct ServiceTarget {
  std::string model;  // may be empty: the service's own choice
  std::string job;    // "organize", "chat", "dictation" or "test"
  bool operator==(const ServiceTarget&) const = default;
};
struct EndpointTarget {
  CloudEngineConfig config;
  bool operator==(const EndpointTarget&) const = default;
};
using EngineTarget = std::variant<LocalTarget, ServiceTarget, EndpointTarget>;

inline constexpr const char* kDamagedChoiceText = "Engine settings could not be read — pick an engine in Settings.";

using records::default_think_jobs;
using records::think_jobs_to_json;
// Exactly "local": every job local (transcribe included); anything else: the default.
ThinkJobs think_jobs_for_engine(std::string_view llm_engine);
// "local" when the organize, chat or dictation pick is local; else "cloud".
std::string think_engine_label(const ThinkJobs& jobs);
// Trimmed text; empty or unreadable gives the default choice.
ThinkJobs parse_think_jobs(std::string_view text);

// Replaces the choice per job. `damaged` marks a stored choice that did not read (the
// default then stands in for it): while set, every job resolves to kDamagedChoiceText.
// A save of the engine settings sets a readable choice and so clears it.
void set_think_jobs(const ThinkJobs& jobs, bool damaged = false);
ThinkJobs current_think_jobs();
bool think_jobs_damaged();

void set_account_token(std::string_view token);
std::string current_account_token();

bool is_nano_model(std::string_view name);
std::string organize_model_or_default(std::string_view name);
std::string key_hint(std::string_view key);

// Nothing when ready, else "Sign in.", "No service URL." or "No organize model.".
std::optional<std::string> cloud_not_ready_reason(const CloudEngineConfig& config);
// Makes `config` the engines' configuration and logs "LLM engine: {}" with what it means,
// only when that differs from what the last call logged.
void apply_engine_settings(CloudEngineConfig config);
CloudEngineConfig current_cloud_config();
bool ready_cloud_config();

Result<EngineTarget> resolve_job_engine(std::string_view job);

inline constexpr const char* kNoThinkingBrainText = "No thinking brain is set up yet \u2014 set up an engine in Settings.";

// What keeps `job` from ever being answered by a model while nothing is on its way, as the
// text the page and the straight pull show: the resolve error (the cloud not ready, "Sign
// in." among them; a damaged or unknown choice), the local safety check's refusal, or
// kNoThinkingBrainText when the local engine is chosen but not installed. Nothing when an
// engine is there, ready or warming up: then a failure is passing and asking again helps.
std::optional<std::string> missing_thinking_brain(std::string_view job);
// (program, model) for a local organize engine, ("cloud", "cloud") for the others.
Result<std::pair<std::string, std::string>> resolve_organize_engine();

// The start state of all three values (tests).
void reset_engine_state();

}  // namespace vorda::engines
