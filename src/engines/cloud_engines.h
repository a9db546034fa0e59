// The two cloud engines: the product's hosted model service (reached with the user's
// account token) and an OpenAI-style chat-completion endpoint the user configures. Their
// wire formats, the one-shot clients, the reader of one streamed event, the model for
// fast jobs, and the texts users see for their failures.
//
// Neither the endpoint's key nor the account token ever appears in an error text: a peer's
// text that holds either in any reading (net/secret_check.h, judged on the whole body before
// any cut) is left out, and in what is quoted every other occurrence becomes "***". Neither
// is logged.
// Bodies and streamed lines are capped; a longer one is a read failure.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_choice.h"
#include "util/result.h"

namespace vorda::engines {

inline constexpr const char* kOpenAiHost = "api.openai.com";
inline constexpr const char* kAnthropicHost = "api.anthropic.com";
inline constexpr const char* kNvidiaHost = "integrate.api.nvidia.com";
inline constexpr std::size_t kCloudMaxBodyBytes = 4u << 20;
inline constexpr std::size_t kCloudMaxLineBytes = 1u << 20;
inline constexpr const char* kNoContentText = "cloud engine returned no message content";
inline constexpr const char* kOutOfRoomText = "cloud engine ran out of room before it answered";

// The hosted service's base address: the web service of the application's configuration
// (tests point it at a loopback peer).
std::string cloud_service_base();
void set_cloud_service_base(std::string base);

struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

struct RequestOptions {
  std::int32_t max_tokens = 0;
  bool completion_key = false;
  bool temperature = false;
  bool minimal_reasoning = false;
  bool operator==(const RequestOptions&) const = default;
};

// Every occurrence of each non-empty secret (in every form net/redaction.h knows: escaped,
// percent-encoded, base64 ...) replaced by "***": the one redaction of net/redaction.h.
std::string scrub_secrets(std::string text, std::initializer_list<std::string_view> secrets);
// The same with the endpoint key (trimmed) and the account token.
std::string scrub_cloud_secrets(std::string text, std::string_view key);
// The error body of a streamed answer with the status `status`, quoted as the one-shot
// clients quote it: "cloud engine HTTP {status}: {its first 300 characters}", the body judged
// whole (`secret_taken_out`: the client took a secret of the request out of it) and left out
// when it holds the key or the account token.
std::string cloud_http_error(long status, const std::string& body, bool secret_taken_out, std::string_view key);

Result<std::string> cloud_think_request(std::string_view prompt, std::int32_t n_predict, std::string_view job,
                                        int time_limit_secs, std::string_view model);

std::vector<ChatMessage> chatml_to_messages(std::string_view prompt);
bool is_reasoning_model(std::string_view model);
bool version_at_least(std::string_view version, long major, long minor);
RequestOptions model_request_options(std::string_view model, std::int32_t n_predict, std::int32_t extra);
nlohmann::ordered_json chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                         const RequestOptions& options);
// "{base without trailing slashes}/chat/completions" of the trimmed base.
std::string chat_completions_url(std::string_view base_url);

Result<std::string> cloud_chat_completion(const CloudEngineConfig& config, std::string_view prompt,
                                          std::int32_t n_predict, int time_limit_secs, std::int32_t extra, bool grow);

std::optional<std::string> stream_delta_text(std::string_view payload);

std::optional<std::string> friendly_cloud_error(std::string_view error);
std::string test_error_message(std::string_view error);
std::string fast_cloud_model(const CloudEngineConfig& config);

}  // namespace vorda::engines
