/*
 * Sends prompts to cloud language models and returns either the trimmed answer or a one-line
 * error. cloud_think_request goes to the web service with the account token; cloud_chat_completion
 * goes to a configured chat-completions endpoint with its own key and retries with adjusted
 * options when the error names a parameter. Peer text is checked for secrets before it enters an
 * error. The retry logic, friendly_cloud_error and test_error_message all work by searching error
 * texts for words, so the wording of those errors is part of how the code functions. The base
 * address override is shared state behind a mutex.
 */
#include "engines/cloud_engines.h"

#include <fmt/format.h>

#include <climits>
#include <mutex>

#include "json/json.h"
#include "net/http_client.h"
#include "net/redaction.h"
#include "net/secret_check.h"
#include "runtime/web_service.h"
#include "util/text.h"

namespace vorda::engines {
namespace {

std::mutex g_base_mu;
// Empty means the runtime's origin is used. After set_cloud_service_base it stays set, even when
// given an empty string.
std::optional<std::string> g_base;

std::string lower_trim(std::string_view s) { return text::ascii_lower(text::trim(s)); }

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The secrets a cloud request may carry: the endpoint's key (trimmed) and the account token.
std::vector<std::string> cloud_secrets(std::string_view key) {
  // Trimmed because that is the form in which cloud_chat_completion sends the key.
  return {text::trim(key), current_account_token()};
}

// `text`, made of an answer's `body`, scrubbed; or the line that says it is left out when the
// body, judged whole against the request's `secrets` and the cloud's, holds one (`taken_out`:
// the client already took one of the request's out of it).
std::string peer_text(const std::string& body, bool taken_out, std::vector<std::string> secrets, std::string_view key,
                      std::string text) {
  for (std::string& s : cloud_secrets(key)) secrets.push_back(std::move(s));
  // The whole body is judged, not `text`, which may be a single member of it. A secret elsewhere
  // in the body therefore suppresses a text that does not contain it.
  if (taken_out || net::holds_secret(body, secrets)) return net::kPeerTextLeftOut;
  return scrub_cloud_secrets(std::move(text), key);
}

std::string peer_text(const net::Response& r, std::string_view key, std::string text) {
  return peer_text(r.body, r.secret_taken_out, r.secrets, key, std::move(text));
}

// Follows string steps through objects and integer steps through arrays, and returns null at the
// first step that does not fit. The result points into `v`, so `v` must outlive it.
const nlohmann::json* at_path(const nlohmann::json& v, std::initializer_list<std::variant<const char*, int>> path) {
  const nlohmann::json* cur = &v;
  for (const auto& step : path) {
    if (std::holds_alternative<const char*>(step)) {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(std::get<const char*>(step));
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      // A negative index turns into a huge unsigned number and fails the size test below.
      auto i = static_cast<std::size_t>(std::get<int>(step));
      if (!cur->is_array() || cur->size() <= i) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

// Missing, null, of another type and "" all count as absent, so callers need one test.
std::optional<std::string> nonempty_string(const nlohmann::json& v, const char* member) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(member);
  if (it == v.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string cloud_service_base() {
  std::lock_guard lock(g_base_mu);
  return g_base ? *g_base : runtime::web_service_origin();
}

void set_cloud_service_base(std::string base) {
  std::lock_guard lock(g_base_mu);
  g_base = std::move(base);
}

std::string scrub_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  return net::redact_secrets(text, std::vector<std::string>(secrets.begin(), secrets.end()));
}

// Replaces secrets where they stand and keeps the rest, unlike peer_text, which can drop the whole
// text.
std::string scrub_cloud_secrets(std::string text, std::string_view key) {
  const std::string trimmed = text::trim(key);
  const std::string token = current_account_token();
  return scrub_secrets(std::move(text), {trimmed, token});
}

std::string cloud_http_error(long status, const std::string& body, bool secret_taken_out, std::string_view key) {
  // Scrubbing comes before the cut, since a secret sliced at character 300 would no longer match.
  // The status goes into the text because friendly_cloud_error looks for numbers such as "401"
  // there.
  return fmt::format("cloud engine HTTP {}: {}", status,
                     text::cut_chars(text::lossy_utf8(peer_text(body, secret_taken_out, {}, key, body)), 300));
}

Result<std::string> cloud_think_request(std::string_view prompt, std::int32_t n_predict, std::string_view job,
                                        int time_limit_secs, std::string_view model) {
  const std::string token = current_account_token();
  if (token.empty()) return err("Sign in.");
  nlohmann::ordered_json body;
  body["prompt"] = std::string(prompt);
  body["nPredict"] = n_predict;
  body["job"] = std::string(job);
  // A blank model is left out of the request altogether instead of being sent as an empty string.
  if (std::string m = text::trim(model); !m.empty()) body["model"] = m;
  const std::string base = cloud_service_base();
  net::Request req = net::Request::post_json(base + "/api/account/think", json::dump(body));
  req.bearer(token);
  req.time_limit = std::chrono::seconds(time_limit_secs);
  req.max_body_bytes = kCloudMaxBodyBytes;
  auto r = net::send(req);
  // The key argument is empty because this path carries just the account token, which
  // scrub_cloud_secrets adds by itself.
  if (!r) return err(scrub_cloud_secrets("cloud engine unreachable: " + r.error(), ""));
  // Statuses of 400 and above end here; the rest go on to the JSON checks below.
  if (!r->success() && r->status >= 400) {
    auto parsed = json::parse(r->body);
    if (parsed) {
      // The service's own message is returned without the "cloud engine HTTP" prefix, so
      // friendly_cloud_error may not recognize it as a cloud error.
      if (auto e = nonempty_string(*parsed, "error")) return err(peer_text(*r, "", *e));
    }
    return err(cloud_http_error(r->status, r->body, r->secret_taken_out, ""));
  }
  auto parsed = json::parse(r->body);
  if (!parsed) return err("cloud engine bad response: " + peer_text(*r, "", parsed.error()));
  // An answer with a good status can still carry an error, and it takes precedence over any
  // "text".
  if (auto e = nonempty_string(*parsed, "error")) return err(peer_text(*r, "", *e));
  if (parsed->is_object()) {
    auto it = parsed->find("text");
    if (it != parsed->end() && it->is_string()) {
      std::string t = text::trim(it->get_ref<const std::string&>());
      // Blank text does not count as an answer and falls through to the no-content error.
      if (!t.empty()) return t;
    }
  }
  return err(kNoContentText);
}

// Converts a ChatML prompt into role and content pairs. A system turn "A", a user turn "B" and an
// open assistant turn become {system, A} and {user, B}.
std::vector<ChatMessage> chatml_to_messages(std::string_view prompt) {
  constexpr std::string_view kStart = "<|im_start|>", kEnd = "<|im_end|>";
  std::vector<ChatMessage> out;
  // Without any start marker the whole prompt is one user message.
  if (prompt.find(kStart) == std::string_view::npos) return {{"user", text::trim(prompt)}};
  std::size_t pos = prompt.find(kStart);
  while (pos != std::string_view::npos) {
    const std::size_t begin = pos + kStart.size();
    const std::size_t next = prompt.find(kStart, begin);
    std::string_view part = prompt.substr(begin, next == std::string_view::npos ? std::string_view::npos : next - begin);
    // Drops whatever stands between an end marker and the next start marker.
    if (auto e = part.find(kEnd); e != std::string_view::npos) part = part.substr(0, e);
    std::string role, content;
    if (auto nl = part.find('\n'); nl != std::string_view::npos) {
      role = text::trim(part.substr(0, nl));
      content = text::trim(part.substr(nl + 1));
    } else {
      role = text::trim(part);
    }
    // An assistant turn without content is the prompt's invitation to answer. A chat endpoint
    // writes that turn itself, so it is not sent; an assistant turn with content stays as history.
    if (!role.empty() && !(role == "assistant" && content.empty())) out.push_back({role, content});
    pos = next;
  }
  if (out.empty()) out.push_back({"user", text::trim(prompt)});
  return out;
}

bool is_reasoning_model(std::string_view model) {
  const std::string m = lower_trim(model);
  if (m.size() <= 1) return false;
  // Prefixes let variants through, so " O3-mini " counts after trimming and lower-casing.
  return starts(m, "gpt-5") || starts(m, "o1") || starts(m, "o3") || starts(m, "o4");
}

// Splits at "-" and "." alike, so "4-7" and "4.7" are the same version. A missing part counts as
// 0.
bool version_at_least(std::string_view version, long major, long minor) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : version) {
    if (c == '-' || c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  auto number = [](const std::string& s, std::size_t max_len) -> long {
    // The length limit keeps a date from passing as a minor version: "4-20250514" has eight digits
    // against a limit of 5, so it reads as 4.0.
    if (s.empty() || s.size() > max_len) return 0;
    for (char c : s)
      if (c < '0' || c > '9') return 0;
    try {
      return std::stol(s);
    } catch (...) {
      // Eighteen digits fit a 64-bit long; where long has 32 bits, stol throws and the part counts
      // as 0.
      return 0;
    }
  };
  const long got_major = parts.size() > 0 ? number(parts[0], 18) : 0;
  const long got_minor = parts.size() > 1 ? number(parts[1], 5) : 0;
  // A higher major wins whatever its minor: "5" reads as 5.0 and is at least 4.7.
  return got_major > major || (got_major == major && got_minor >= minor);
}

RequestOptions model_request_options(std::string_view model, std::int32_t n_predict, std::int32_t extra) {
  const std::string m = lower_trim(model);
  RequestOptions o;
  // This list is wider than the reasoning list: "gpt-4.1" gets the newer limit name but keeps its
  // temperature.
  o.completion_key = starts(m, "gpt-5") || starts(m, "gpt-4.1") || starts(m, "o1") || starts(m, "o3") ||
                     starts(m, "o4") || starts(m, "chatgpt") || has(m, "realtime");
  if (is_reasoning_model(m)) {
    // Reasoning uses up the same token limit as the answer, so `extra` is added for these models
    // alone. The sum is made in 64 bits and capped at 2147483647, because two large 32-bit values
    // would overflow.
    const std::int64_t sum = static_cast<std::int64_t>(n_predict) + extra;
    o.max_tokens = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
    o.minimal_reasoning = true;
    o.temperature = false;
    return o;
  }
  o.max_tokens = n_predict;
  o.minimal_reasoning = false;
  o.temperature = true;
  // 12 is the length of "claude-opus-", so "claude-opus-4-7" is judged by "4-7" and loses its
  // temperature, while "claude-opus-4-1" keeps it. The next line does the same with 14 for
  // "claude-sonnet-".
  if (starts(m, "claude-opus-") && version_at_least(std::string_view(m).substr(12), 4, 7)) o.temperature = false;
  if (starts(m, "claude-sonnet-") && version_at_least(std::string_view(m).substr(14), 5, 0)) o.temperature = false;
  return o;
}

nlohmann::ordered_json chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                                         const RequestOptions& options) {
  nlohmann::ordered_json body;
  body["model"] = std::string(model);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ChatMessage& m : messages) {
    nlohmann::ordered_json one;
    one["role"] = m.role;
    one["content"] = m.content;
    list.push_back(std::move(one));
  }
  body["messages"] = std::move(list);
  if (options.temperature) body["temperature"] = 0.2;
  if (options.minimal_reasoning) body["reasoning_effort"] = "minimal";
  // Exactly one of the two limit names is sent, chosen by completion_key.
  body[options.completion_key ? "max_completion_tokens" : "max_tokens"] = options.max_tokens;
  return body;
}

// A base ending in "/v1//" still gives "/v1/chat/completions", as every trailing slash is removed
// before the path is added.
std::string chat_completions_url(std::string_view base_url) {
  std::string base = text::trim(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/chat/completions";
}

// Rebuilds the request from `options` on each attempt. A failure leads to another attempt only if
// its text allows one option to be changed; otherwise the error is returned at once. `extra`
// matters for reasoning models and `grow` permits the raised token limit.
Result<std::string> cloud_chat_completion(const CloudEngineConfig& config, std::string_view prompt,
                                          std::int32_t n_predict, int time_limit_secs, std::int32_t extra, bool grow) {
  const std::string url = chat_completions_url(config.base_url);
  const std::string model = text::trim(config.model);
  const std::string key = text::trim(config.api_key);
  const std::vector<ChatMessage> messages = chatml_to_messages(prompt);
  RequestOptions options = model_request_options(model, n_predict, extra);

  std::string error;
  // Four option changes are possible below and each can happen once, so five attempts cover the
  // first try and a retry after every change.
  for (int attempt = 0; attempt < 5; ++attempt) {
    net::Request req = net::Request::post_json(url, json::dump(chat_request_body(model, messages, options)));
    req.bearer(key);
    req.time_limit = std::chrono::seconds(time_limit_secs);
    req.max_body_bytes = kCloudMaxBodyBytes;
    auto r = net::send(req);
    if (!r) {
      error = scrub_cloud_secrets("cloud engine unreachable: " + r.error(), key);
    } else if (r->status >= 400) {
      // The body is cut to 300 characters here, so a parameter name has to appear within them to
      // trigger a retry.
      error = cloud_http_error(r->status, r->body, r->secret_taken_out, key);
    } else {
      auto parsed = json::parse(r->body);
      if (!parsed) {
        error = "cloud engine bad response: " + peer_text(*r, key, parsed.error());
      } else {
        const nlohmann::json* content = at_path(*parsed, {"choices", 0, "message", "content"});
        // Null or structured content is not a string and is treated as no answer.
        if (content && content->is_string()) {
          std::string t = text::trim(content->get_ref<const std::string&>());
          if (!t.empty()) return t;
        }
        const nlohmann::json* finish = at_path(*parsed, {"choices", 0, "finish_reason"});
        // Running out of room is told apart from an empty answer because a larger limit can cure
        // only the former. The retry below matches on wording, so kOutOfRoomText has to contain
        // the phrase it searches for.
        error = finish && finish->is_string() && *finish == "length" ? kOutOfRoomText : kNoContentText;
      }
    }
    const std::string lower = text::ascii_lower(error);
    // One option changes per attempt, and this name is tested first. Each condition also requires
    // that its change has not been made yet, which stops the same retry from repeating.
    if (!options.completion_key && has(lower, "max_completion_tokens")) {
      options.completion_key = true;
    } else if (options.temperature && has(lower, "temperature")) {
      options.temperature = false;
    } else if (options.minimal_reasoning && has(lower, "reasoning_effort")) {
      options.minimal_reasoning = false;
    } else if (grow && has(lower, "ran out of room before it answered") && options.max_tokens < 25000) {
      options.max_tokens = 25000;
    } else {
      return err(error);
    }
  }
  return err(error);
}

std::optional<std::string> stream_delta_text(std::string_view payload) {
  auto parsed = json::parse(payload);
  // The "[DONE]" line that ends such streams is not valid JSON and comes out here as nullopt.
  if (!parsed) return std::nullopt;
  const nlohmann::json* delta = at_path(*parsed, {"choices", 0, "delta", "content"});
  std::string out;
  if (delta && delta->is_string()) {
    // Not trimmed, because the pieces carry the spaces between words.
    out = delta->get<std::string>();
  } else if (parsed->is_object()) {
    auto it = parsed->find("content");
    // Used when there is no delta string, for payloads with a top-level "content".
    if (it != parsed->end() && it->is_string()) out = it->get<std::string>();
  }
  // nullopt means there is nothing to append for this payload, not that the stream has ended.
  if (out.empty()) return std::nullopt;
  return out;
}

// Maps an error to a short line for the user by looking for words in it. The first match wins, so
// the order of the tests matters.
std::optional<std::string> friendly_cloud_error(std::string_view error) {
  const std::string e = text::ascii_lower(error);
  // Errors without any cloud marker give nullopt, which lets the caller choose its own text.
  if (!has(e, "cloud engine") && !has(e, "/chat/completions") && !has(e, kOpenAiHost) && !has(e, kAnthropicHost))
    return std::nullopt;
  if (has(e, "401") || has(e, "403") || has(e, "invalid_api_key")) return "That key was not accepted.";
  if (has(e, "404")) return "No model at that URL.";
  if (has(e, "ran out of room before it answered")) return "That model thinks more than it answers. Try another.";
  // Both names are needed, since "max_completion_tokens" does not contain "max_tokens".
  if (has(e, "max_tokens") || has(e, "max_completion_tokens"))
    return "This organize model rejected the test request. Try another.";
  // Must come before the plain timeout test: "connection timed out" also contains "timed out" but
  // means the service was not reached.
  if (has(e, "unreachable") || has(e, "connection failed") || has(e, "connect error") ||
      has(e, "connection timed out"))
    return "Couldn't reach the service.";
  if (has(e, "timed out") || has(e, "timeout")) return "No answer in time.";
  return "Vedor Iruru failed.";
}

std::string test_error_message(std::string_view error) {
  if (auto f = friendly_cloud_error(error)) return *f;
  const std::string e = text::ascii_lower(error);
  if (has(e, "not configured")) return "Vedor Iruru has no key on the server.";
  // Repeats the key test for errors that carry no cloud marker and so got past
  // friendly_cloud_error.
  if (has(e, "401") || has(e, "403") || has(e, "invalid_api_key")) return "That key was not accepted.";
  // Short messages that mention one of these words are shown as they are, in their original case;
  // above 80 characters they give way to the generic line.
  if ((has(e, "openai") || has(e, "anthropic") || has(e, "think")) && text::char_count(error) <= 80)
    return std::string(error);
  return "Test failed.";
}

std::string fast_cloud_model(const CloudEngineConfig& config) {
  const std::string m = lower_trim(config.model);
  // Reasoning models skip the name test, so they are replaced whenever the host is one of those
  // below.
  if (!is_reasoning_model(config.model)) {
    for (const char* fast : {"haiku", "flash", "grok-fast", "4o-mini", "4.1-mini", "gpt-4o-mini", "8b", "instant"})
      if (has(m, fast)) return config.model;
  }
  // The substitute has to be a model the configured host serves, so it is picked by host. For an
  // unknown host the configured model stays.
  const std::string base = text::ascii_lower(config.base_url);
  if (has(base, kOpenAiHost)) return "gpt-4.1-mini";
  if (has(base, kAnthropicHost)) return "claude-haiku-4-5";
  if (has(base, kNvidiaHost)) return "meta/llama-3.1-8b-instruct";
  return config.model;
}

}  // namespace vorda::engines
