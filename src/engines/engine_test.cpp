/*
 * Sends one tiny prompt to the cloud engine and turns the outcome into a message and a flag. A
 * configuration that is not ready is refused before any request. With an account token the request
 * goes through cloud_think_request, otherwise to the configured endpoint with its fast model.
 */
#include "engines/engine_test.h"

#include "engines/cloud_engines.h"
#include "util/text.h"

namespace vorda::engines {

const char* const kEngineTestPrompt =
    "<|im_start|>system\nYou are a connection test.<|im_end|>\n<|im_start|>user\nSay OK.<|im_end|>\n"
    "<|im_start|>assistant\n";

// Judges by the name alone, in any letter case: "Text-Embedding-3" is refused because it contains
// "embed", while an empty or unknown name passes.
bool is_chat_model(std::string_view model) {
  const std::string m = text::ascii_lower(text::trim(model));
  for (const char* not_chat : {"embed", "whisper", "transcribe", "tts", "dall-e", "moderation"})
    if (m.find(not_chat) != std::string::npos) return false;
  return true;
}

Result<std::string> test_engine_connection(const CloudEngineConfig& config) {
  if (auto reason = cloud_not_ready_reason(config)) return err(*reason);
  if (!current_account_token().empty()) {
    auto reply = cloud_think_request(kEngineTestPrompt, 8, "test", 12, "");
    if (!reply) return err(test_error_message(reply.error()));
    return reply;
  }
  CloudEngineConfig c = config;
  c.model = organize_model_or_default(config.model);
  c.model = fast_cloud_model(c);
  if (!is_chat_model(c.model)) return err("Test uses the fast chat model on this host. That one is not a chat model.");
  auto reply = cloud_chat_completion(c, kEngineTestPrompt, 8, 12, 384, false);
  if (!reply) return err(test_error_message(reply.error()));
  return reply;
}

std::pair<std::string, bool> run_engine_test_blocking(const CloudEngineConfig& config) {
  auto r = test_engine_connection(config);
  if (!r) return {r.error(), false};
  return {"Connected. Replied " + *r, true};
}

}  // namespace vorda::engines
