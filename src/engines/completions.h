// One prompt (ChatML) to one answer through the engine the user picked for the job:
// the hosted service, the user's OpenAI-style endpoint or the local chat server.
//
// One-shot: `blocking_completion` (background work, job "organize"; starts the local
// server when needed) and `dictation_completion` (job "dictation"; short limits, uses only
// a local server that already answers). Streamed: the three instances hand each piece to
// a sink as it arrives (organize progress, the "ask-token" event, the dictation polish).
//
// Every post to the local chat server carries the server key and goes out only when the
// port's listener is vorda's own llama-server (engines/local_servers.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::engines {

inline constexpr const char* kNotWarmText = "The local writing model is not warm.";

// Receives each non-empty piece of a streamed reply.
using TokenSink = std::function<void(std::string_view piece)>;

Result<std::string> blocking_completion(std::string_view prompt, std::int32_t n_predict);
Result<std::string> dictation_completion(std::string_view prompt, std::int32_t n_predict);

// The organizer's live pass (job from the caller, "organize").
Result<std::string> stream_organize_completion(std::string_view job, std::string_view prompt, std::int32_t n_predict,
                                               const TokenSink& sink);
// An answer to a question: every piece is emitted to the window as "ask-token".
Result<std::string> stream_ask_completion(std::string_view prompt, std::int32_t n_predict, const runtime::App& app);
Result<std::string> stream_ask_completion(std::string_view prompt, std::int32_t n_predict, const TokenSink& sink);
// The dictation polish: n_predict above 0, else 280.
Result<std::string> stream_dictation_completion(std::string_view prompt, std::int32_t n_predict, const TokenSink& sink);

// The whole hosted-service reply cut into words, each keeping the white space that ends it.
std::vector<std::string> split_words_keeping_space(std::string_view text);

}  // namespace vorda::engines
