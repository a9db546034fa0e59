#include "organizer/organize_pass.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "engines/completions.h"
#include "organizer/llm_lock.h"
#include "organizer/organize_progress.h"
#include "rules/answer_parse.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::organizer {
namespace {

// The model's failure comes back on every pass while it lasts: written once, counted after.
log::RepeatedWarning& stream_warning() {
  static log::RepeatedWarning warning("organizer");
  return warning;
}

// One streamed completion under the llm lock, which is released as soon as the stream ends.
// The answer is kept up to kMaxAnswerBytes, like the sink that shows its progress.
Result<std::string> stream_attempt(const std::string& prompt, OrganizeProgressSink& sink) {
  std::optional<Result<std::string>> answer;
  {
    auto guard = llm_lock().lock();
    if (!guard.ok()) return std::move(guard).take_error();
    answer.emplace(engines::stream_organize_completion("organize", prompt, kOrganizeTokens,
                                                       [&sink](std::string_view piece) { sink.append(piece); }));
  }
  if (!answer->ok()) {
    stream_warning().warn("warm llm failed; llama-cli fallback refused for background call: " +
                          rules::quote_for_log(answer->error()));
    return std::move(*answer);
  }
  stream_warning().clear();
  return std::string(text::cut_bytes_at_boundary(**answer, kMaxAnswerBytes));
}

}  // namespace

Result<OrganizeResult> organize_transcript_window(const OrganizerPromptInput& in, const runtime::App& app,
                                                  std::string& progress_key) {
  OrganizeProgressSink sink(app, progress_key);

  auto first = stream_attempt(live_organizer_prompt(in), sink);
  if (!first.ok()) return std::move(first).take_error();
  auto parsed = rules::parse_organizer_answer(*first);
  if (parsed.ok()) return organize_result_from_answer(*parsed);
  const std::string first_error = parsed.error();
  log::get("organizer")->info("organizer answer unusable, retrying with the short prompt: {}",
                              rules::quote_for_log(first_error));

  sink.clear();
  std::string retry_error;
  auto second = stream_attempt(short_organizer_prompt(in), sink);
  if (!second.ok()) {
    retry_error = second.error();
  } else {
    auto reparsed = rules::parse_organizer_answer(*second);
    if (reparsed.ok()) return organize_result_from_answer(*reparsed);
    retry_error = reparsed.error();
  }
  return err(fmt::format("Organizer JSON unusable (will retry next pass): {} | retry: {}", first_error, retry_error));
}

}  // namespace vorda::organizer
