/*
 * Works out how many tokens a prompt may take on the local chat server and how to count them.
 * local_prompt_budget makes sure the server runs, then asks it for its real context and model; if
 * that fails, the configured values stand. The resulting PromptBudget may carry a counter that
 * calls the server's tokenizer, and count_prompt_tokens falls back to the prompt's bytes when
 * there is no counter or it gives no number. The remaining functions write and recognize the
 * errors for prompts that do not fit.
 */
#include "engines/prompt_budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <variant>

#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "json/json.h"
#include "net/http_client.h"
#include "util/log.h"

namespace vorda::engines {
namespace {

using namespace std::chrono_literals;

// `context` is what one request may use, as the server reports it, which can differ from the
// configured size. `model` stays empty when the server names none.
struct Served {
  std::int32_t context = 0;
  std::string model;
};

// What the running server holds for one request, and its model; none when it does not say.
std::optional<Served> served_props(const std::string& host, std::uint16_t port, const std::optional<std::string>& key) {
  net::Request req = net::Request::get(fmt::format("http://{}:{}/props", host, port));
  if (key) req.bearer(*key);
  req.time_limit = 30s;
  req.max_body_bytes = 4 * 1024 * 1024;
  auto r = net::send(req);
  if (!r || r->status != 200) return std::nullopt;
  auto v = json::parse(r->body);
  if (!v || !v->is_object()) return std::nullopt;
  auto settings = v->find("default_generation_settings");
  if (settings == v->end() || !settings->is_object()) return std::nullopt;
  auto n = settings->find("n_ctx");
  if (n == settings->end() || !n->is_number_integer()) return std::nullopt;
  const auto value = n->get<std::int64_t>();
  // Zero, negative and oversized values count as no answer, so the narrowing cast below cannot
  // change the number.
  if (value <= 0 || value > INT32_MAX) return std::nullopt;
  Served out{static_cast<std::int32_t>(value), ""};
  if (auto path = v->find("model_path"); path != v->end() && path->is_string())
    out.model = std::filesystem::path(path->get<std::string>()).filename().string();
  return out;
}

// Bytes stand in for tokens and normally err high, since a token of ordinary text covers at least
// one byte: 300 bytes count as 300 tokens. Sizes above INT32_MAX are clamped.
std::int32_t byte_count(std::string_view prompt) {
  return static_cast<std::int32_t>(std::min<std::size_t>(prompt.size(), INT32_MAX));
}

}  // namespace

// A quarter of the context, but at least 512: a context of 8192 leaves 2048 for the answer, while
// 2048 and anything smaller leave 512.
std::int32_t answer_room(std::int32_t context) { return std::max<std::int32_t>(512, context / 4); }

// `may_ask` runs before the first request and again before every count, because the program behind
// the port can change while the budget is in use. It must hold a callable. When it says no,
// nothing is sent, the key included.
std::optional<PromptBudget> served_prompt_budget(const std::string& host, std::uint16_t port,
                                                 const std::optional<std::string>& key, const std::string& model,
                                                 std::function<bool()> may_ask) {
  if (!may_ask()) return std::nullopt;
  auto served = served_props(host, port, key);
  if (!served) return std::nullopt;
  PromptBudget budget{served->context, served->model.empty() ? model : served->model, {}};
  // Everything is captured by value, so the counter stays usable after this call returns and can
  // be copied along with the budget.
  budget.count = [host, port, key, may_ask = std::move(may_ask)](std::string_view prompt) -> std::optional<std::int32_t> {
    if (!may_ask()) return std::nullopt;
    auto n = server_token_count(host, port, key, std::string(prompt), "llm server");
    // Two cases end here: a failed request and a server without a tokenizer. Both give no number,
    // which makes count_prompt_tokens use bytes instead of failing the job.
    if (!n || !*n) {
      // Static, so all budgets share one warning state rather than starting afresh with each
      // prompt.
      static log::RepeatedWarning failed("llm_server");
      failed.warn("the chat server could not count a prompt's tokens, counting its bytes: " +
                  (n ? std::string("no tokenizer") : n.error()));
      return std::nullopt;
    }
    return static_cast<std::int32_t>(std::min<std::size_t>(**n, INT32_MAX));
  };
  return budget;
}

// Three outcomes: an error when the engine cannot be resolved, an empty optional when the job does
// not run locally or no configuration is stored, and otherwise a budget.
Result<std::optional<PromptBudget>> local_prompt_budget(std::string_view job) {
  auto target = resolve_job_engine(job);
  if (!target) return std::move(target).take_error();
  if (!std::holds_alternative<LocalTarget>(*target)) return std::optional<PromptBudget>{};
  auto cfg = llm_server_config();
  if (!cfg) return std::optional<PromptBudget>{};
  const PromptBudget started{cfg->context, cfg->chat_model.filename().string(), {}};
  // Without a running server of ours nothing can be asked: the -c it is started with stands,
  // counted in bytes. The request that follows fails the same way, or goes to the one-shot
  // runner, whose context is larger.
  if (!local_ai_allowed() || !ensure_chat_server()) return std::optional<PromptBudget>{started};
  auto key = local_server_key();
  if (!key) return std::optional<PromptBudget>{started};
  const std::uint16_t port = local_server_tuning().chat_port;
  // Both "nothing listens" (no value) and "another program listens" (false) refuse the request.
  auto served = served_prompt_budget(kLocalHost, port, *key, started.model, [port] {
    auto ours = port_held_by_our_server(port);
    return ours && *ours;
  });
  return std::optional<PromptBudget>{served ? *served : started};
}

// An error means the request or its answer failed, an empty optional means the server has no
// /tokenize, and a number is the count. Zero is a valid count, so callers must test the optional
// and not the number.
Result<std::optional<std::size_t>> server_token_count(const std::string& host, std::uint16_t port,
                                                      const std::optional<std::string>& key, const std::string& text,
                                                      std::string_view server) {
  const std::string url = fmt::format("http://{}:{}/tokenize", host, port);
  // Counts the prompt as the model would receive it: `add_special` includes tokens such as a start
  // marker, and `parse_special` takes a control token written in the text as one token instead of
  // several pieces.
  nlohmann::json body = {{"content", text}, {"add_special", true}, {"parse_special", true}};
  net::Request req = net::Request::post_json(url, json::dump(body));
  if (key) req.bearer(*key);
  req.time_limit = 30s;
  auto r = net::send(req);
  if (!r) return err(fmt::format("{} request failed: {}", server, r.error()));
  // Must come before the general status check, which would turn a missing tokenizer into an error.
  if (r->status == 404) return std::optional<std::size_t>{};
  if (auto bad = net::status_error_with_reason(*r, r->body, url))
    return err(fmt::format("{} request failed: {}", server, *bad));
  auto answer = json::parse(r->body);
  if (!answer) return err(fmt::format("{} bad response: {}", server, answer.error()));
  auto tokens = answer->is_object() ? answer->find("tokens") : answer->end();
  if (!answer->is_object() || tokens == answer->end() || !tokens->is_array())
    return err(fmt::format("{} bad response: no tokens", server));
  return std::optional<std::size_t>{tokens->size()};
}

std::int32_t count_prompt_tokens(const PromptBudget& budget, std::string_view prompt) {
  if (budget.count) {
    if (auto n = budget.count(prompt)) return *n;
  }
  return byte_count(prompt);
}

// A plain, case-sensitive search for the server's own wording, so it also works when the error has
// been wrapped in a longer text.
bool is_context_overflow(std::string_view error) {
  return error.find("exceeds the available context size") != std::string_view::npos ||
         error.find("exceed_context_size_error") != std::string_view::npos ||
         error.find("is larger than the max context size") != std::string_view::npos;
}

namespace {
// Shared by the writer and the recognizer below, so that rewording it keeps the two in step.
constexpr std::string_view kTooLongStart = "This is too long for the local model ";
}

// `least_tokens` is the size of the prompt after all cutting. With a context of 2048 and a least
// prompt of 1600, the answer's 512 brings the need to 2112, which does not fit.
std::string prompt_too_long_text(const PromptBudget& budget, std::int32_t least_tokens) {
  return fmt::format(
      "{}{}, which holds {} tokens: even cut to the least, the prompt takes {} of them and the answer needs {}.",
      kTooLongStart, budget.model, budget.context, least_tokens, answer_room(budget.context));
}

// Matches only at the very start, so callers must test the error before putting any prefix in
// front of it.
bool is_prompt_too_long(std::string_view error) { return error.starts_with(kTooLongStart); }

}  // namespace vorda::engines
