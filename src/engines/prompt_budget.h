// How many tokens a prompt may take on the local chat server, and how to count them.
//
// The local server runs with a context of a few thousand tokens (the tier's -c, which the
// server may cap at the model's own training context), and that context holds the prompt and
// the answer together. A job that runs on the local server gets a budget: the context the
// running server reports (GET /props, default_generation_settings.n_ctx), else the -c vorda
// starts it with; prompts are counted with the server's own tokenizer (POST /tokenize), and
// by their UTF-8 bytes only where the server cannot be asked (bytes overcount English text
// about four times, so the fallback errs on the safe side). Cloud engines get no budget:
// their prompts go out as built.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::engines {

// A prompt's tokens as a server counts them; none when it could not be asked.
using TokenCounter = std::function<std::optional<std::int32_t>(std::string_view prompt)>;

struct PromptBudget {
  std::int32_t context = 0;  // tokens the server holds for one request, prompt and answer
  std::string model;         // the model file's name, for the texts that name it
  TokenCounter count;        // the server's tokenizer; empty: bytes are counted
};

// The room an answer keeps at the least when a prompt has to shrink: a quarter of the
// context, and never under 512 tokens.
std::int32_t answer_room(std::int32_t context);

// The budget of `job` when it runs on the local chat server (started here when it does not
// run yet); none when the job runs on a cloud engine. Fails only when the job's engine cannot
// be resolved.
Result<std::optional<PromptBudget>> local_prompt_budget(std::string_view job);

// The budget a llama-server at host:port gives: the context its /props reports and the model
// file it names (else `model`), its /tokenize as the counter. Asked only while `may_ask` says
// the port still holds the right server, with the key when there is one. None when the server
// reports no context.
std::optional<PromptBudget> served_prompt_budget(const std::string& host, std::uint16_t port,
                                                 const std::optional<std::string>& key, const std::string& model,
                                                 std::function<bool()> may_ask);

// The tokens of `prompt` as the server reads it for a completion (special tokens parsed and
// added); its UTF-8 byte count when the budget has no counter, or when asking fails.
std::int32_t count_prompt_tokens(const PromptBudget& budget, std::string_view prompt);

// A local server's count of `text`'s tokens (POST /tokenize, special tokens added and parsed);
// none when the server has no tokenizer endpoint. `server` names it in the errors ("llm
// server", "embed server").
Result<std::optional<std::size_t>> server_token_count(const std::string& host, std::uint16_t port,
                                                      const std::optional<std::string>& key, const std::string& text,
                                                      std::string_view server);

// Whether a completion failed because its prompt did not fit the server's context.
bool is_context_overflow(std::string_view error);

// The error of a prompt that cannot be made to fit: it names the model and its context.
std::string prompt_too_long_text(const PromptBudget& budget, std::int32_t least_tokens);
// Whether an error is that one.
bool is_prompt_too_long(std::string_view error);

}  // namespace vorda::engines
