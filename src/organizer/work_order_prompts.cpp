/*
 * Builds and sends the two requests about a single task, as chat text with a system and a user
 * turn. Each prompt function sets `meeting_block` into its own fixed instructions. Each draft
 * function gives `complete_fitted` a build together with counters that say how many list entries
 * the next build may hold. Shrinking lowers the counters and builds again, so the lists give way
 * while the task, its `why` and the instructions stay whole.
 */
#include "organizer/work_order_prompts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

#include "organizer/prompt_fit.h"
#include "util/text.h"

namespace vorda::organizer {

std::string bullet_block(const std::vector<std::string>& texts) {
  // A list that is empty, or was shrunk to nothing, still puts a line under its heading in the
  // prompt. Two texts "a" and "b" give "- a", a line break and "- b".
  if (texts.empty()) return "(none)";
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "\n- " : "- ") + texts[i];
  return out;
}

namespace {

// The TASK, WHAT THE MEETING SAID and QUOTES blocks both requests share; `thin` stands in for a
// blank `why`.
std::string meeting_block(std::string_view task, std::string_view why, std::string_view thin,
                       const std::vector<std::string>& quotes) {
  std::string said = text::trim(why);
  // A `why` of white space alone counts as blank, because it was trimmed first.
  if (said.empty()) said = thin;
  return fmt::format("TASK: {}\n\nWHAT THE MEETING SAID:\n{}\n\nQUOTES:\n{}\n", text::trim(task), said,
                     bullet_block(quotes));
}

}  // namespace

std::string work_order_prompt(std::string_view task, std::string_view why, const std::vector<std::string>& quotes,
                              const std::vector<std::string>& other_tasks) {
  // The doubled braces come out as single ones in the JSON shape; the plain pairs take the meeting
  // block and the other tasks. The block ends with its own line break, so the break after it
  // leaves an empty line before the next heading.
  return fmt::format(
      "<|im_start|>system\n"
      "        You write a work order for one vorda task. Another AI will do that one job.\n"
      "Reply with ONLY one JSON object. No markdown. No extra text.\n"
      "JSON shape: {{\"focus\":\"...\",\"freedom\":\"...\",\"do\":[]}}\n"
      "focus: one sentence. What done looks like. Stay on THIS task. This becomes \"Done when\".\n"
      "freedom: extra constraints from the quotes only, or empty.\n"
      "do: 2 to 5 short steps only if the meeting named them. Else [].\n"
      "Do not invent files, APIs, or people that are not in the meeting bits.\n"
      "Do not write slogans. Do not tell the other AI how to be an AI.\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "{}"
      "\n"
      "OTHER TASKS IN THE SAME MEETING (out of scope):\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      meeting_block(task, why, "(almost nothing useful)", quotes), bullet_block(other_tasks));
}

std::string catchup_prompt(std::string_view task, std::string_view why, const std::vector<std::string>& quotes) {
  // No break is needed after the meeting block here: its own last one puts the end marker on a new
  // line.
  return fmt::format(
      "<|im_start|>system\n"
      "You help the user catch a vorda task up before they paste a prompt into another AI.\n"
      "Write 3 to 5 short questions about gaps: what to build, who it is for, what is already done, what is blocked, "
      "where it lives.\n"
      "Each question may include 3 to 5 tap-to-answer choices.\n"
      "Reply with ONLY one JSON object. No markdown. No extra text.\n"
      "JSON shape: {{\"questions\":[{{\"prompt\":\"...\",\"choices\":[\"...\"]}}]}}\n"
      "Use an empty choices array when the answer should be typed.\n"
      "Do not invent project facts. Ask instead.\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "{}"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      meeting_block(task, why, "(thin \u2014 almost nothing useful)", quotes));
}

namespace {

// The first `n` texts of a list.
std::vector<std::string> first_of(const std::vector<std::string>& texts, std::size_t n) {
  // Without the `min`, an `n` above the list's size would move the iterator past its end. An `n`
  // of 0 gives an empty list.
  return {texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(n, texts.size()))};
}

PromptSend send_with(const OrganizeEngine& engine) {
  // The engine is held by reference and not copied, so it must outlive the returned function.
  return [&engine](const std::string& prompt, std::int32_t n_predict) {
    return llm_complete(engine, prompt, static_cast<std::uint32_t>(n_predict));
  };
}

}  // namespace

Result<std::string> draft_task_work_order(const OrganizeEngine& engine, std::string_view task, std::string_view why,
                                          const std::vector<std::string>& quotes,
                                          const std::vector<std::string>& other_tasks) {
  // On a local model too small for all of them, the other tasks go first, then the quotes, the
  // last ones first.
  std::size_t others = other_tasks.size(), said = quotes.size();
  // The build reads `others` and `said` by reference and the steps write them, so a step takes
  // effect at the next build. With five other tasks and three quotes, the first step may go from 5
  // down to 0 before the second begins to lower the 3. Swapping the two entries would give up the
  // quotes first.
  return complete_fitted(
      "organize", kWorkOrderTokens,
      [&] { return work_order_prompt(task, why, first_of(quotes, said), first_of(other_tasks, others)); },
      {{other_tasks.size(), 0, [&others](std::size_t n) { others = n; }},
       {quotes.size(), 0, [&said](std::size_t n) { said = n; }}},
      send_with(engine));
}

Result<std::string> draft_catchup_questions(const OrganizeEngine& engine, std::string_view task, std::string_view why,
                                            const std::vector<std::string>& quotes) {
  std::size_t said = quotes.size();
  // The quotes are the one thing that can shrink here. On a local model, a task and `why` that do
  // not fit even with no quotes left make the request an error.
  return complete_fitted(
      "organize", kCatchupTokens, [&] { return catchup_prompt(task, why, first_of(quotes, said)); },
      {{quotes.size(), 0, [&said](std::size_t n) { said = n; }}}, send_with(engine));
}

}  // namespace vorda::organizer
