// The engine settings as the program stores them, read back for use, and the engines'
// share of the pipeline's start: the local AI check, the stored choice made consistent
// with what this computer can do, and the engine state of engines/engine_choice.h filled in.
//
// A settings read that fails counts as a missing value. The account token and the
// endpoint's key are read through the secret store (store/secrets.h).
#pragma once

#include <functional>
#include <string>

#include "engines/engine_choice.h"
#include "store/db.h"

namespace vorda::engines {

struct LoadedThinkJobs {
  ThinkJobs jobs{};
  // The stored `think_jobs` was not blank and did not read; `jobs` is then the default.
  bool damaged = false;
};

// `think_jobs` when not blank (read as `parse_think_jobs` does, marked damaged when it did
// not read), else `think_jobs_for_engine` of `llm_engine`.
LoadedThinkJobs load_think_jobs(store::Db& db);
// `llm_engine` ("local" only for exactly "local"), `cloud_base_url`, `cloud_api_key` and
// `organize_model_or_default` of `cloud_model`.
CloudEngineConfig load_cloud_engine_config(store::Db& db);

// The engines' part of the pipeline start, in this order: removes unsafe CUDA libraries;
// runs the local AI check and stores its `safe` answer; when local AI is not offered,
// moves the stored choice to the cloud; stores `transcribe_engine`; replaces a nano
// `cloud_model`; applies the configuration, the choice per job and the account token;
// then stores the local server configuration (start_llm_runtime) when the server, a
// fitting chat model and the embedding model resolve. `transcribe_engine_for` gives the
// stored `transcribe_engine` for the choice per job; without one, the commands' rule
// (rules/transcribe_engine.h), which gives "whisper" for every pick.
void start_engines(store::Db& db, const std::function<std::string(const ThinkJobs&)>& transcribe_engine_for = {});

}  // namespace vorda::engines
