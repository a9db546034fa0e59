// The dictation polish: a language model turns what the speech recognizer heard into text
// ready to type (punctuation, casing, sentence joins, the user's rules). The model is not
// trusted: a reply that answers the speaker, invents content or runs long is thrown away
// and the heard text, cleaned by fixed rules, is used instead.
//
// Two forms: `polish_dictation` answers the text for the page to type, and
// `stream_polish_dictation` types into the focused application while the model writes.
// The streamed form types a piece only while the text so far still looks faithful, and
// holds back everything after the first "?" until the whole reply has passed, so a reply
// that answers the speaker (or obeys a window title) never reaches the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "records/settings.h"
#include "records/views.h"

namespace vorda::dictation {

using records::DictationContext;
using records::ThinkRule;

struct PolishResult {
  std::string text{};
  bool polished = false;
  std::uint64_t elapsedMs = 0;
  bool operator==(const PolishResult&) const = default;
};
const json::Record<PolishResult>& json_record(const PolishResult*);

// The prediction length when the caller gives 0 or less.
inline constexpr std::int32_t kDefaultPolishPredict = 280;

// The polished text, or the cleaned heard text with polished false. Never fails.
PolishResult polish_dictation(std::string_view text, const DictationContext& context, std::int32_t n_predict,
                              const std::vector<ThinkRule>& rules);

// Types the polish as the model writes it (or the cleaned heard text when the model's text
// is not usable), remembers what was typed as the last dictation, and answers what the text
// became. Never fails.
PolishResult stream_polish_dictation(std::string_view text, const DictationContext& context, std::int32_t n_predict,
                                     bool continuing, bool hide_hud, const std::vector<ThinkRule>& rules);

// ---- the pieces, for the thought gate and the tests ----

std::string think_rules_block(const std::vector<ThinkRule>& rules);
std::string polish_system_prompt(const std::vector<ThinkRule>& rules);
// The whole ChatML prompt for the cleaned heard text.
std::string polish_prompt(std::string_view cleaned, const DictationContext& context,
                          const std::vector<ThinkRule>& rules);

// The heard text after the dictionary and the pause-period joining.
std::string prepare_heard_text(std::string_view text);

// Removes the chat-template markers ("<|im_end|>" and the like: "<|" up to the next "|>")
// from text that comes from outside (window titles, nearby text, heard text), so it cannot
// close the instruction turn of a prompt.
std::string strip_template_markers(std::string_view text);

bool is_faithful_polish(std::string_view heard, std::string_view polished);
// The length and new-word tests of `is_faithful_polish` alone (the test of a reply that is
// still being written; the text after a question mark is judged once it is complete).
bool passes_length_and_new_words(std::string_view heard, std::string_view polished);
std::size_t count_new_words(std::string_view heard, std::string_view polished);
std::optional<std::string> text_after_question(std::string_view text);
std::vector<std::string> lower_word_list(std::string_view text);
std::string strip_polish_quotes(std::string_view text);
std::string cut_nearby_text(std::string_view text);

// What one streamed polish carries from piece to piece.
struct PolishStreamState {
  std::string heard;     // the cleaned heard text the reply is measured against
  std::string raw;       // the reply so far, as received
  std::string shown;     // the cleaned reply as far as it has been typed
  bool first_piece = true;
  std::string preceding;  // the text before the caret
  bool continuing = false;
  bool hide_hud = false;
  std::string typed;     // everything typed, leading spaces included
  bool stopped = false;  // the reply failed a test: nothing more of it is typed
};

// Handles one piece of the reply: cleans the whole reply again and types what is new, as
// far as the text may be typed yet.
void on_polish_token(PolishStreamState& state, std::string_view piece);

}  // namespace vorda::dictation
