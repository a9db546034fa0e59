#include "organizer/organize_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/completions.h"
#include "engines/prompt_budget.h"
#include "organizer/llm_lock.h"
#include "organizer/organize_progress.h"
#include "organizer/prompt_fit.h"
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
Result<std::string> stream_attempt(const std::string& prompt, std::int32_t n_predict, OrganizeProgressSink& sink) {
  std::optional<Result<std::string>> answer;
  {
    auto guard = llm_lock().lock();
    if (!guard.ok()) return std::move(guard).take_error();
    answer.emplace(engines::stream_organize_completion("organize", prompt, n_predict,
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

// What the prompt holds of the pass's material, as the fitting steps set it. Everything at
// its most is the prompt as the pass has always built it.
class PassMaterial {
 public:
  PassMaterial(const OrganizerPromptInput& in, const FreshText& fresh) : in_(in), fresh_(fresh) {}

  bool short_prompt = false;

  // A local model reads unorganized text longer than the window in windows of its own, from
  // where the last pass stopped, so nothing in the middle of a long session goes unread.
  // Answers whether the text is that long.
  bool read_in_windows() {
    starts_fresh_ = can_cut_fresh() && fresh_.chars > kSpeechWindowChars;
    return starts_fresh_;
  }

  std::string build() const {
    OrganizerPromptInput p = in_;
    if (fresh_cut_) {
      p.organize_text = fresh_.first(fresh_kept_);
      p.speech_chars = kSpeechWindowChars;
    } else {
      p.speech_chars = window_;
    }
    if (catalog_ < p.catalog.size()) p.catalog.resize(catalog_);
    if (!actions_) p.prior_actions_json = "[]";
    if (!mind_map_) p.prior_mind_map_json = "[]";
    if (!summary_) p.prior_summary.clear();
    return short_prompt ? short_organizer_prompt(p) : live_organizer_prompt(p);
  }

  // The prompt without material: no transcript, catalog or prior blocks.
  std::string bare() const {
    PassMaterial m = *this;
    m.fresh_cut_ = false;
    m.window_ = 0;
    m.catalog_ = 0;
    m.actions_ = m.mind_map_ = m.summary_ = false;
    return m.build();
  }

  // The steps in the order they shrink; `share` is how many characters of unorganized text
  // may be cut before the catalog and the prior blocks shrink.
  std::vector<Shrink> steps(std::size_t share) {
    std::vector<Shrink> out;
    const std::size_t text_chars = text::char_count(in_.organize_text);
    if (!starts_fresh_) {
      const std::size_t most = std::min(text_chars, kSpeechWindowChars);
      const std::size_t least = std::min(most, std::max(fresh_.chars, kLeastFreshChars));
      out.push_back({most, least, [this](std::size_t n) { window_ = n; }});
    }
    const std::size_t fresh_least = std::min(fresh_.source_chars, kLeastFreshChars);
    const std::size_t fresh_most = starts_fresh_ ? std::min(fresh_.source_chars, kSpeechWindowChars) : fresh_.source_chars;
    const std::size_t fresh_share = std::clamp(share, fresh_least, fresh_most);
    if (can_cut_fresh()) out.push_back({fresh_most, fresh_share, [this](std::size_t n) { keep_fresh(n); }});
    out.push_back({std::min(in_.catalog.size(), kCatalogNotes), 0, [this](std::size_t n) { catalog_ = n; }});
    out.push_back({1, 0, [this](std::size_t n) { actions_ = n > 0; }});
    out.push_back({1, 0, [this](std::size_t n) { mind_map_ = n > 0; }});
    out.push_back({1, 0, [this](std::size_t n) { summary_ = n > 0; }});
    if (can_cut_fresh()) out.push_back({fresh_share, fresh_least, [this](std::size_t n) { keep_fresh(n); }});
    return out;
  }

  // How much of the unorganized text the prompt holds, when it is cut short of its end.
  std::optional<std::size_t> fresh_taken() const {
    if (!fresh_cut_ || fresh_kept_ >= fresh_.source_chars) return std::nullopt;
    return fresh_kept_;
  }

 private:
  bool can_cut_fresh() const { return static_cast<bool>(fresh_.first) && fresh_.source_chars > 0; }
  void keep_fresh(std::size_t n) {
    fresh_cut_ = starts_fresh_ || n < fresh_.source_chars;
    fresh_kept_ = n;
  }

  const OrganizerPromptInput& in_;
  const FreshText& fresh_;
  bool starts_fresh_ = false;
  bool fresh_cut_ = false;
  std::size_t fresh_kept_ = 0;
  std::size_t window_ = kSpeechWindowChars;
  std::size_t catalog_ = kCatalogNotes;
  bool actions_ = true, mind_map_ = true, summary_ = true;
};

// The pass counts its whole prompt, and the prompt without material, to choose how to fit it,
// and the fitting counts the whole prompt again: each text is counted by the server once.
std::optional<engines::PromptBudget> counting_each_text_once(std::optional<engines::PromptBudget> budget) {
  if (!budget || !budget->count) return budget;
  auto counted = std::make_shared<std::vector<std::pair<std::string, std::int32_t>>>();
  budget->count = [count = std::move(budget->count), counted](std::string_view prompt) -> std::optional<std::int32_t> {
    for (const auto& [text, n] : *counted)
      if (text == prompt) return n;
    auto n = count(prompt);
    if (!n) return n;
    if (counted->size() == 4) counted->erase(counted->begin());
    counted->emplace_back(prompt, *n);
    return n;
  };
  return budget;
}

}  // namespace

Result<OrganizeResult> organize_transcript_window(const OrganizerPromptInput& in, const runtime::App& app,
                                                  std::string& progress_key, const FreshText& fresh) {
  OrganizeProgressSink sink(app, progress_key);
  auto budget_r = engines::local_prompt_budget("organize");
  if (!budget_r.ok()) return std::move(budget_r).take_error();
  const std::optional<engines::PromptBudget> budget = counting_each_text_once(std::move(*budget_r));

  PassMaterial material(in, fresh);
  std::vector<Shrink> steps;
  if (budget) {
    // The room for material after the instructions decides the prompt; a share of it (half,
    // at three characters a token) is the unorganized text's before the catalog shrinks.
    const std::int32_t limit = budget->context - engines::answer_room(budget->context);
    bool fits_as_built = false;
    if (!material.read_in_windows()) {
      auto full = fit_prompt(budget, kOrganizeTokens, [&material] { return material.build(); }, {});
      fits_as_built = full && full->n_predict == kOrganizeTokens;
    }
    if (!fits_as_built) {
      std::int32_t room = limit - engines::count_prompt_tokens(*budget, material.bare());
      if (room < kLeastMaterialTokens) {
        material.short_prompt = true;
        room = limit - engines::count_prompt_tokens(*budget, material.bare());
      }
      steps = material.steps(static_cast<std::size_t>(std::max(room, 0)) * 3 / 2);
    }
  }

  Refusals refusals;
  // One attempt: fitted and sent, and sent again with half the material while the server
  // refuses it as too long (twice at most in the pass).
  auto attempt = [&]() -> Result<std::string> {
    return send_fitted(
        budget, kOrganizeTokens, [&material] { return material.build(); }, steps,
        [&sink](const std::string& prompt, std::int32_t n_predict) {
          sink.clear();
          return stream_attempt(prompt, n_predict, sink);
        },
        refusals);
  };

  auto first = attempt();
  if (!first.ok()) return std::move(first).take_error();
  auto parsed = rules::parse_organizer_answer(*first);
  if (parsed.ok()) {
    OrganizeResult result = organize_result_from_answer(*parsed);
    result.fresh_chars_taken = material.fresh_taken();
    return result;
  }
  const std::string first_error = parsed.error();
  log::get("organizer")->info("organizer answer unusable, retrying with the short prompt: {}",
                              rules::quote_for_log(first_error));

  sink.clear();
  material.short_prompt = true;
  std::string retry_error;
  auto second = attempt();
  if (!second.ok()) {
    retry_error = second.error();
  } else {
    auto reparsed = rules::parse_organizer_answer(*second);
    if (reparsed.ok()) {
      OrganizeResult result = organize_result_from_answer(*reparsed);
      result.fresh_chars_taken = material.fresh_taken();
      return result;
    }
    retry_error = reparsed.error();
  }
  return err(fmt::format("Organizer JSON unusable (will retry next pass): {} | retry: {}", first_error, retry_error));
}

}  // namespace vorda::organizer
