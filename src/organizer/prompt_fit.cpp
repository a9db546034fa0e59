/*
 * Fits a prompt to a local model's context and sends it, shrinking its material and retrying when
 * the server refuses it as too long. The steps' `keep` calls set state that `build` then reads, so
 * a prompt reflects whatever was set last. Fitting resets the steps to their most, then shrinks
 * them in order until the counted tokens are within the limit. A refusal lowers that limit through
 * a cap, and the loop fits again.
 */
#include "organizer/prompt_fit.h"

#include <algorithm>

#include "util/log.h"

namespace vorda::organizer {
namespace {

struct Counted {
  std::string prompt;
  std::int32_t tokens = 0;
};

Counted count(const engines::PromptBudget& budget, const PromptBuild& build) {
  Counted c{build(), 0};
  c.tokens = engines::count_prompt_tokens(budget, c.prompt);
  return c;
}

// The answer gets what the prompt leaves of the context: with 4096 tokens, a prompt of 3000 and
// 3600 asked for, `n_predict` becomes 1096.
FittedPrompt fitted(Counted c, std::int32_t n_predict, std::int32_t context, bool shrunk) {
  const std::int32_t left = std::max<std::int32_t>(0, context - c.tokens);
  return FittedPrompt{std::move(c.prompt), std::min(n_predict, left), c.tokens, shrunk};
}

// Every step at its most. Two steps may shrink the same material, the later one from where the
// earlier one stops: set in reverse, the earlier step's `most` is what stands.
void keep_most(const std::vector<Shrink>& steps) {
  for (auto s = steps.rbegin(); s != steps.rend(); ++s) s->keep(s->most);
}

}  // namespace

Result<FittedPrompt> fit_prompt(const std::optional<engines::PromptBudget>& budget, std::int32_t n_predict,
                                const PromptBuild& build, const std::vector<Shrink>& steps,
                                std::optional<std::int32_t> cap) {
  keep_most(steps);
  if (!budget) return FittedPrompt{build(), n_predict, -1, false};
  const std::int32_t context = budget->context;
  std::int32_t limit = context - engines::answer_room(context);
  if (cap) limit = std::min(limit, *cap);

  Counted now = count(*budget, build);
  // Skipped under a cap, since a prompt the server has just refused could pass here and go out
  // unchanged. The sum is 64-bit so it cannot overflow.
  if (!cap && static_cast<std::int64_t>(now.tokens) + n_predict <= context) {
    return FittedPrompt{std::move(now.prompt), n_predict, now.tokens, false};
  }
  if (now.tokens <= limit) return fitted(std::move(now), n_predict, context, false);

  for (const Shrink& s : steps) {
    if (s.least >= s.most) continue;
    s.keep(s.least);
    Counted least = count(*budget, build);
    // Even at its least this step is not enough: it stays there and the next one shrinks too.
    if (least.tokens > limit) {
      now = std::move(least);
      continue;
    }
    // The most this step can keep: `lo` fits, `hi` does not.
    std::size_t lo = s.least, hi = s.most;
    Counted best = std::move(least);
    // Halves the gap, assuming that keeping more never counts fewer tokens. From 0 and 8, if 5 is
    // the most that fits, it tries 4, 6 and 5.
    while (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      s.keep(mid);
      Counted c = count(*budget, build);
      if (c.tokens <= limit) {
        lo = mid;
        best = std::move(c);
      } else {
        hi = mid;
      }
    }
    // The last size tried may have been too big, so the state is set back to match the returned
    // prompt.
    s.keep(lo);
    return fitted(std::move(best), n_predict, context, true);
  }
  return err(engines::prompt_too_long_text(*budget, now.tokens));
}

// Only what the steps can remove is halved: 3000 tokens refused with 1000 at the least gives a cap
// of 2000.
std::int32_t halved_material_cap(const engines::PromptBudget& budget, const FittedPrompt& refused,
                                 const PromptBuild& build, const std::vector<Shrink>& steps) {
  for (const Shrink& s : steps) s.keep(s.least);
  const std::int32_t least = engines::count_prompt_tokens(budget, build());
  keep_most(steps);
  const std::int32_t material = std::max<std::int32_t>(0, refused.tokens - least);
  return least + material / 2;
}

// `refusals` belongs to the caller, so its count and cap carry over to later calls that pass the
// same one.
Result<std::string> send_fitted(const std::optional<engines::PromptBudget>& budget, std::int32_t n_predict,
                                const PromptBuild& build, const std::vector<Shrink>& steps, const PromptSend& send,
                                Refusals& refusals) {
  for (;;) {
    auto prompt = fit_prompt(budget, n_predict, build, steps, refusals.cap);
    if (!prompt) return std::move(prompt).take_error();
    if (prompt->shrunk)
      log::get("organizer")->debug("a prompt was fitted to the local model's {} tokens: {} for the prompt, {} for "
                                   "the answer",
                                   budget->context, prompt->tokens, prompt->n_predict);
    auto answer = send(prompt->prompt, prompt->n_predict);
    if (answer || !budget || refusals.count == kOverflowRetries || !engines::is_context_overflow(answer.error()))
      return answer;
    const std::int32_t cap = halved_material_cap(*budget, *prompt, build, steps);
    if (cap >= prompt->tokens) return answer;  // no material left to halve
    ++refusals.count;
    refusals.cap = cap;
    log::get("organizer")->warn("the local model refused a prompt of {} counted tokens as too long; sending it with "
                                "half its material (at most {} tokens)",
                                prompt->tokens, cap);
  }
}

Result<std::string> complete_fitted(std::string_view job, std::int32_t n_predict, const PromptBuild& build,
                                    const std::vector<Shrink>& steps, const PromptSend& send) {
  auto budget = engines::local_prompt_budget(job);
  if (!budget) return std::move(budget).take_error();
  Refusals refusals;
  return send_fitted(*budget, n_predict, build, steps, send, refusals);
}

}  // namespace vorda::organizer
