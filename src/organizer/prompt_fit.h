// Prompts for a local model, made to fit its context.
//
// A prompt built from material whose size nobody chose (a transcript, the notes of a library,
// a chat) can be longer than the local server's context, which holds the prompt and the answer
// together. Fitting keeps such a prompt as it is built when the prompt and the request's answer
// limit fit the context together; otherwise the material shrinks, step by step in the order
// the caller gives, until the prompt leaves the answer its room (engines::answer_room), and
// the answer limit is lowered to what the prompt leaves. The instructions and the answer's
// format never shrink; only the material does. When even the least material does not fit, the
// error names the model and its context. Cloud engines have no budget: their prompts go out as
// built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/prompt_budget.h"
#include "util/result.h"

namespace vorda::organizer {

// One way the material can shrink: from `most` (what the prompt holds as built today) down to
// `least`, counted in whatever unit the caller chooses (characters, notes, turns); `keep` sets
// what the next build holds.
struct Shrink {
  std::size_t most = 0;
  std::size_t least = 0;
  std::function<void(std::size_t)> keep;
};

struct FittedPrompt {
  std::string prompt;
  std::int32_t n_predict = 0;
  std::int32_t tokens = -1;  // the prompt's tokens as counted; -1 when nothing was counted
  bool shrunk = false;       // some material was left out
};

using PromptBuild = std::function<std::string()>;

// Fits what `build` makes to `budget`. Every step starts at its `most`; a step shrinks only
// while the steps before it are at their `least` and the prompt still does not fit. Two steps
// may shrink one material in turn (the later one going on from the earlier one's `least`). With
// `cap`, the prompt must also stay within that many tokens (after the server refused a
// prompt the count let through), and the request is never sent unchanged for fitting
// together with its answer limit.
Result<FittedPrompt> fit_prompt(const std::optional<engines::PromptBudget>& budget, std::int32_t n_predict,
                                const PromptBuild& build, const std::vector<Shrink>& steps,
                                std::optional<std::int32_t> cap = std::nullopt);

// The cap that halves the material of a prompt the server refused as too long: the tokens of
// the prompt with every step at its least, plus half of what the material took beyond that.
// The steps are left at their `most`.
std::int32_t halved_material_cap(const engines::PromptBudget& budget, const FittedPrompt& refused,
                                 const PromptBuild& build, const std::vector<Shrink>& steps);

// How often a refused prompt is sent again with its material halved.
inline constexpr int kOverflowRetries = 2;

using PromptSend = std::function<Result<std::string>(const std::string& prompt, std::int32_t n_predict)>;

// The refusals of one piece of work that sends several prompts (a pass and its retry): they
// share kOverflowRetries, and a halved cap stays.
struct Refusals {
  int count = 0;
  std::optional<std::int32_t> cap;
};

// Sends the prompt as `send` does, fitted to `budget` first; when the server still finds it too
// long, halves the material and sends again, while `refusals` allow. A failure to fit is the
// error.
Result<std::string> send_fitted(const std::optional<engines::PromptBudget>& budget, std::int32_t n_predict,
                                const PromptBuild& build, const std::vector<Shrink>& steps, const PromptSend& send,
                                Refusals& refusals);

// send_fitted with the local budget of `job` and refusals of its own.
Result<std::string> complete_fitted(std::string_view job, std::int32_t n_predict, const PromptBuild& build,
                                    const std::vector<Shrink>& steps, const PromptSend& send);

}  // namespace vorda::organizer
