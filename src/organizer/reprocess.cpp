/*
 * Makes a note from a whole transcript with at most two model requests. Each prompt goes through
 * the same local function, which hands it to `complete_fitted` and the engine; the answer is
 * parsed and copied into a note. An answer that cannot be parsed leads to the second, shorter
 * prompt, and when that brings nothing usable either, the note is made from the transcript itself.
 * No state is kept between calls.
 */
#include "organizer/reprocess.h"

#include <fmt/format.h>

#include "organizer/live_organizer.h"
#include "organizer/prompt_fit.h"
#include "rules/answer_parse.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::organizer {

namespace {

ReprocessedNote from_answer(const rules::OrganizerAnswer& a) {
  ReprocessedNote out;
  out.title = a.title;
  out.summary = a.summary;
  for (const auto& t : a.action_items) {
    records::ActionItem item;
    item.text = t;
    out.action_items.push_back(std::move(item));
  }
  // An answer without a mind map gets a lone root made from the title, so the list holds one root
  // either way.
  out.mind_map.push_back(a.mind_map ? *a.mind_map : records::MindMapNode{a.title, {}});
  return out;
}

}  // namespace

// The text is an fmt template whose two placeholders take the filler rule and then the transcript.
// A literal brace added to it has to be doubled; braces inside the transcript are plain argument
// text and need nothing.
std::string reprocess_prompt(std::string_view transcript, bool drop_fillers) {
  return fmt::format(
      "<|im_start|>system\n"
      "You are vorda, an offline meeting note assistant.\n"
      "Reply with ONLY one JSON object. No markdown fences. No extra text.\n"
      "Required keys: title (short string), summary (1-3 sentences), action_items (array of strings), mind_map (object "
      "with label string and children array of the same shape).\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "Create notes from this transcript:\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      filler_rule(drop_fillers), transcript);
}

std::string reprocess_retry_prompt(std::string_view transcript, bool drop_fillers) {
  return fmt::format(
      "<|im_start|>system\n"
      "Return ONLY JSON with keys title, summary, action_items, mind_map. mind_map must include label.\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "Transcript:\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      filler_rule(drop_fillers), transcript);
}

Result<ReprocessedNote> reprocess_transcript(const OrganizeEngine& engine, std::string_view transcript,
                                             bool drop_fillers) {
  // The transcript is never cut: one that does not fit a local model's context is an error,
  // and the note stays as it is.
  auto complete = [&engine](const std::string& prompt, std::uint32_t n_predict) {
    // The empty step list gives the fitting nothing to shrink, and the build returns the same
    // prompt each time it is called.
    return complete_fitted("organize", static_cast<std::int32_t>(n_predict), [&prompt] { return prompt; }, {},
                           [&engine](const std::string& p, std::int32_t n) {
                             return llm_complete(engine, p, static_cast<std::uint32_t>(n));
                           });
  };
  auto first = complete(reprocess_prompt(transcript, drop_fillers), kReprocessTokens);
  // A request that fails ends the work here with its error. The retry is for an answer that came
  // but could not be parsed.
  if (!first) return std::move(first).take_error();
  auto parsed = rules::parse_organizer_answer(*first);
  if (parsed) return from_answer(*parsed);
  auto log = log::get("organizer");
  log->warn("reprocess: first answer unusable: {}", rules::quote_for_log(parsed.error()));

  auto retry = complete(reprocess_retry_prompt(transcript, drop_fillers), kReprocessRetryTokens);
  if (retry) {
    if (auto again = rules::parse_organizer_answer(*retry)) return from_answer(*again);
    log->warn("reprocess: retry answer unusable too; keeping the transcript as a captured note");
  } else {
    log->warn("reprocess: retry failed: {}", retry.error());
  }
  // Reached both when the retry's request failed and when its answer could not be parsed. The
  // caller gets a success with no action items, so the Result alone does not show that the model
  // gave nothing usable.
  ReprocessedNote out;
  out.title = kCapturedNoteTitle;
  // An empty transcript says so, rather than carrying the parser's message as the note's summary.
  out.summary = transcript.empty() ? kNoSpeechSummary : text::cut_chars(transcript, kCapturedSummaryChars);
  out.mind_map.push_back(records::MindMapNode{kCapturedNoteTitle, {}});
  return out;
}

}  // namespace vorda::organizer
