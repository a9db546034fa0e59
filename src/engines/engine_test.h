// The settings screen's test of the cloud engine: one tiny prompt through the engine a
// fast job would use, answered with the reply or a short reason.
#pragma once

#include <string>
#include <utility>

#include "engines/engine_choice.h"
#include "util/result.h"

namespace vorda::engines {

// The 113-byte ChatML test prompt.
extern const char* const kEngineTestPrompt;

bool is_chat_model(std::string_view model);
Result<std::string> test_engine_connection(const CloudEngineConfig& config);
// (message, ok): "Connected. Replied {}" with the reply, or the error text.
std::pair<std::string, bool> run_engine_test_blocking(const CloudEngineConfig& config);

}  // namespace vorda::engines
