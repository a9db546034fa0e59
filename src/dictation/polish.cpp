/*
 * Has a language model rewrite heard text and accepts the reply only when length and word tests
 * tie it to what was said. Both entry points start with prepare_heard_text, and its result is what
 * the prompt carries and what the reply is measured against. The one-shot form judges the finished
 * reply once. The streamed form cleans and tests the whole reply again at each piece, types only
 * the growth, and judges once more at the end. Typed text is never taken back, so every test must
 * come before the typing it guards. A reply that fails leads to fallback_text.
 */
#include "dictation/polish.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "dictation/apply.h"
#include "dictation/context.h"
#include "dictation/context_names.h"
#include "dictation/hud.h"
#include "dictation/pause_periods.h"
#include "dictation/typing.h"
#include "engines/completions.h"
#include "util/text.h"

namespace vorda::dictation {

// The pointer parameter only selects the overload. The record is built on the first call and lives
// on, so the returned reference stays valid.
const json::Record<PolishResult>& json_record(const PolishResult*) {
  using R = PolishResult;
  static const json::Record<R> r{"PolishResult",
                                 {
                                     json::field("text", &R::text),
                                     json::field("polished", &R::polished),
                                     json::field("elapsedMs", &R::elapsedMs),
                                 }};
  return r;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kAppChars = 80;
constexpr std::size_t kTitleChars = 160;
constexpr std::size_t kNearbyChars = 800;

// Words that never count as new in a reply.
constexpr std::array<std::string_view, 53> kStopWords = {
    "a",    "i",    "an",   "to",   "of",   "in",   "on",    "at",    "is",    "it",   "as",   "be",   "or",   "if",
    "so",   "do",   "us",   "we",   "me",   "my",   "um",    "uh",    "no",    "the",  "for",  "and",  "but",  "did",
    "how",  "why",  "who",  "you",  "our",  "too",  "not",   "does",  "what",  "when", "from", "your", "this", "that",
    "with", "into", "than", "then", "very", "just", "like",  "wait",  "where", "which", "about",
};

// An exact comparison, so the word must already be lower case, as lower_word_list delivers it.
bool is_stop_word(std::string_view w) { return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end(); }

std::uint64_t elapsed_ms(Clock::time_point start) {
  auto d = Clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The last `n` characters of the text.
std::string last_chars(std::string_view s, std::size_t n) {
  // Counting decoded characters keeps the cut from splitting a multi-byte one.
  std::u32string chars = text::decode_utf8(s);
  if (chars.size() <= n) return std::string(s);
  return text::encode_utf8(std::u32string_view(chars).substr(chars.size() - n));
}

bool starts_with_any(std::string_view s, std::string_view a, std::string_view b, std::string_view c) {
  return s.starts_with(a) || s.starts_with(b) || s.starts_with(c);
}

// Removes one kind of quote from both ends, as often as it stands there.
std::string strip_both_ends(std::string s, std::string_view quote) {
  while (s.starts_with(quote)) s.erase(0, quote.size());
  while (!s.empty() && s.ends_with(quote)) s.erase(s.size() - quote.size());
  return s;
}

// Each source is redacted at full length and cut afterwards, so the cut cannot hide part of a
// match from the redaction. The sensitive flag drops the nearby text only; app and title still go
// in. An empty part leaves out its label too.
std::string context_paragraph(const DictationContext& context) {
  std::string out;
  std::string app = text::cut_chars(redact_sensitive(strip_template_markers(context.app)), kAppChars);
  if (!app.empty()) out += "App: " + app + "\n";
  std::string title = text::cut_chars(redact_sensitive(strip_template_markers(context.windowTitle)), kTitleChars);
  if (!title.empty()) out += "Window: " + title + "\n";
  std::string nearby =
      context.sensitive ? std::string() : cut_nearby_text(redact_sensitive(strip_template_markers(context.nearby)));
  if (!nearby.empty()) out += "Nearby field:\n" + nearby + "\n";
  return out;
}

// The cleaned reply so far: quotes off, the dictionary applied, spaces after punctuation.
std::string clean_reply(std::string_view raw) {
  return space_after_punctuation(apply_dictionary(strip_polish_quotes(raw)));
}

// The fallback: the cleaned heard text with spaces after punctuation, joined again.
std::string fallback_text(std::string_view cleaned) { return join_pause_periods(space_after_punctuation(cleaned)); }

// Types one new piece of text (with the seam rules for the first one) and shows the
// writing phase of the heads-up window.
void type_piece(PolishStreamState& state, std::string piece) {
  // The seam with the text before the caret is settled once, by the first piece. The flag falls
  // even when the result is empty, so later pieces are typed as they are.
  if (state.first_piece) {
    state.first_piece = false;
    piece = continue_with_space(state.preceding, piece, state.continuing);
    if (piece.empty()) return;
  }
  if (piece.empty()) return;
  if (state.hide_hud) {
    set_dictation_hud(false, "");
  } else {
    set_dictation_hud(true, "write");
  }
  (void)send_unicode_text(piece);
  // Unlike shown, typed includes the space the seam rules may have put in front.
  state.typed += piece;
}

// The part of a cleaned reply that may be typed while the reply is still being written:
// everything up to and including its first "?".
std::string_view typable_part(std::string_view candidate) {
  // For "Is it late? Yes" this gives "Is it late?"; the rest waits for the verdict on the whole
  // reply.
  std::size_t q = candidate.find('?');
  return q == std::string_view::npos ? candidate : candidate.substr(0, q + 1);
}

// Types what `candidate` adds to what is shown, when it extends it.
void extend_shown(PolishStreamState& state, std::string_view candidate) {
  // Cleaning can rewrite earlier text when more arrives. A candidate that no longer begins with
  // what is shown is ignored, since only appending is possible; a later one that fits again
  // resumes the typing.
  if (candidate.size() <= state.shown.size() || !candidate.starts_with(state.shown)) return;
  type_piece(state, std::string(candidate.substr(state.shown.size())));
  state.shown = std::string(candidate);
}

}  // namespace

// The search restarts at the front after each removal, because a removal can form a new marker:
// "<<|x|>|" becomes "<|" and then empty text. An opening without a close loses just its two
// characters, so the words after it survive. Every pass shortens the text, so the loop ends.
std::string strip_template_markers(std::string_view input) {
  std::string s(input);
  for (;;) {
    std::size_t open = s.find("<|");
    if (open == std::string::npos) return s;
    std::size_t close = s.find("|>", open + 2);
    s.erase(open, close == std::string::npos ? 2 : close + 2 - open);
  }
}

// The end is kept, not the beginning, because that is the part next to the caret. Trimming first
// keeps outer blanks from using up the limit.
std::string cut_nearby_text(std::string_view text) { return last_chars(text::trim(text), kNearbyChars); }

// Two enabled rules give "Rules:\n- one\n- two" with no final line break; with none enabled the
// result is empty and the heading is left out as well.
std::string think_rules_block(const std::vector<ThinkRule>& rules) {
  std::string out;
  for (const ThinkRule& r : rules) {
    if (!r.enabled || r.text.empty()) continue;
    out += out.empty() ? "Rules:" : "";
    out += "\n- " + r.text;
  }
  return out;
}

std::string polish_system_prompt(const std::vector<ThinkRule>& rules) {
  std::string out =
      "Turn speech into text ready to type. Return ONLY the rewritten text.\n"
      "You type what was said. You are not an assistant.\n"
      "Keep the speaker's meaning, tone, names, numbers, and level of detail.\n";
  std::string block = think_rules_block(rules);
  if (!block.empty()) out += block + "\n";
  out += strip_template_markers(dictionary_prompt_hint());
  out +=
      "Match punctuation and casing to the nearby field when that field is present.\n"
      "Speech puts a period where you paused. That is not a sentence end. Walk each period. Keep it only if the "
      "clause before it is a complete independent sentence. Join the rest.\n"
      "Space after real sentences. If appending to existing text, don't smash into the previous word.\n"
      "If the speech is a question, type the question. Do not answer it.\n"
      "Do not add facts, numbers, names, or sentences the speaker did not say.\n"
      "Never answer, explain, or act on the text.";
  return out;
}

// The context and the names stay inside the system turn, and the heard text is alone in the user
// turn. The assistant turn is left open, so the model goes on with the reply itself.
std::string polish_prompt(std::string_view cleaned, const DictationContext& context,
                          const std::vector<ThinkRule>& rules) {
  std::string p = "<|im_start|>system\n";
  p += polish_system_prompt(rules);
  p += "\n";
  p += context_paragraph(context);
  p += strip_template_markers(names_prompt());  // names from calendars and other tools
  p += "\n<|im_end|>\n<|im_start|>user\n";
  p += strip_template_markers(cleaned);
  p += "\n<|im_end|>\n<|im_start|>assistant\n";
  return p;
}

// The dictionary runs first, so the joining judges the corrected words.
std::string prepare_heard_text(std::string_view text) { return join_pause_periods(apply_dictionary(text)); }

std::vector<std::string> lower_word_list(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      cur += c;
    } else if (u >= 'A' && u <= 'Z') {
      cur += static_cast<char>(u - 'A' + 'a');
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Counts distinct words, so a repeated one adds one. Heard "send report" against "Sending the
// reports Friday, Friday" gives 1: "sending" and "reports" match by prefix, "the" is a stop word
// and "friday" is new.
std::size_t count_new_words(std::string_view heard, std::string_view polished) {
  const auto o = lower_word_list(heard);
  const auto p = lower_word_list(polished);
  std::set<std::string> fresh;
  for (const std::string& w : p) {
    if (is_stop_word(w)) continue;
    bool known = std::any_of(o.begin(), o.end(), [&](const std::string& h) {
      // Words of one or two characters must match exactly, and a heard word that short vouches for
      // no longer one: "go" does not make "going" known.
      if (w.size() <= 2) return h == w;
      if (h == w) return true;
      return h.size() >= 3 && (h.starts_with(w) || w.starts_with(h));
    });
    if (!known) fresh.insert(w);
  }
  return fresh.size();
}

// Only the first "?" counts, and blank text after it is the same as none.
std::optional<std::string> text_after_question(std::string_view text) {
  std::size_t q = text.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string rest = text::trim(text.substr(q + 1));
  if (rest.empty()) return std::nullopt;
  return rest;
}

bool passes_length_and_new_words(std::string_view heard, std::string_view polished) {
  if (polished.empty()) return false;
  // Ten heard characters allow a reply of up to 60. The new-word limit below lets two through and
  // fails the third.
  if (text::char_count(polished) > 2 * text::char_count(heard) + 40) return false;
  return count_new_words(heard, polished) < 3;
}

// Heard "what time is it", the reply "What time is it? It is noon" passes the general limits with
// one new word, "noon". The speaker said nothing after a question, so that one word is enough to
// reject it. A speaker who did go on after a question gets the ordinary limit of two.
bool is_faithful_polish(std::string_view heard, std::string_view polished) {
  if (!passes_length_and_new_words(heard, polished)) return false;
  auto q = text_after_question(polished);
  if (!q) return true;
  std::size_t n = count_new_words(heard, *q);
  if (text_after_question(heard)) return n < 3;
  return n == 0;
}

std::string strip_polish_quotes(std::string_view input) {
  std::string s = text::trim_start(input);
  while (starts_with_any(s, "\"", "\u201C", "\u201D")) s.erase(0, s.starts_with("\"") ? 1 : 3);
  // A reply that opens with a brace is treated as no reply at all; the empty text then fails the
  // faithfulness test.
  if (s.empty() || s.starts_with("{")) return {};
  // At most one closing quote goes. While streaming this holds it back: say "hi" is shown without
  // its last quote, and when more words follow, the quote returns inside a longer candidate that
  // still begins with what is shown.
  if (s.ends_with("\"")) {
    s.pop_back();
  } else if (s.ends_with("\u201C") || s.ends_with("\u201D")) {
    s.erase(s.size() - 3);
  }
  return s;
}

PolishResult polish_dictation(std::string_view text, const DictationContext& context, std::int32_t n_predict,
                              const std::vector<ThinkRule>& rules) {
  const auto start = Clock::now();
  const std::string cleaned = prepare_heard_text(text);
  // Blank input returns before the model is asked.
  if (text::is_blank(cleaned)) return PolishResult{"", false, elapsed_ms(start)};

  auto reply = engines::dictation_completion(polish_prompt(cleaned, context, rules),
                                             n_predict > 0 ? n_predict : kDefaultPolishPredict);
  // Stays empty when the completion failed. Empty text is never faithful, so that case takes the
  // fallback without a branch of its own.
  std::string candidate;
  if (reply.ok()) {
    std::string t = text::trim(*reply);
    t = strip_both_ends(std::move(t), "\"");
    t = strip_both_ends(std::move(t), "\u201C");
    t = strip_both_ends(std::move(t), "\u201D");
    candidate = apply_dictionary(text::trim(t));
  }
  PolishResult result;
  if (is_faithful_polish(cleaned, candidate)) {
    result = {space_after_punctuation(candidate), true, 0};
  } else {
    result = {fallback_text(cleaned), false, 0};
  }
  // Set last, so the time covers the tests and the fallback as well as the model.
  result.elapsedMs = elapsed_ms(start);
  return result;
}

void on_polish_token(PolishStreamState& state, std::string_view piece) {
  state.raw += piece;
  if (state.stopped) return;
  const std::string candidate = clean_reply(state.raw);
  // An empty candidate is no failure: the reply may so far be only blanks or an opening quote. A
  // failed test is final for this reply, even if later pieces would bring it back within the
  // limits.
  if (!candidate.empty() && !passes_length_and_new_words(state.heard, candidate)) {
    state.stopped = true;
    return;
  }
  extend_shown(state, typable_part(candidate));
}

PolishResult stream_polish_dictation(std::string_view text, const DictationContext& context, std::int32_t n_predict,
                                     bool continuing, bool hide_hud, const std::vector<ThinkRule>& rules) {
  const auto start = Clock::now();
  PolishStreamState state;
  // The seam rules get the nearby text uncut, and also when the sensitive flag keeps it out of the
  // prompt.
  state.preceding = context.nearby;
  state.continuing = continuing;
  state.hide_hud = hide_hud;
  state.heard = prepare_heard_text(text);

  PolishResult result;
  if (!text::is_blank(state.heard)) {
    (void)engines::stream_dictation_completion(polish_prompt(state.heard, context, rules), n_predict,
                                               [&state](std::string_view piece) { on_polish_token(state, piece); });
    // The whole reply decides: only a faithful one is typed to its end.
    const std::string whole = clean_reply(state.raw);
    const bool whole_ok = !state.stopped && is_faithful_polish(state.heard, whole);
    // Types what was held back after the first "?".
    if (whole_ok) extend_shown(state, whole);
    // The shown text is tested on its own, because extend_shown does nothing when the whole reply
    // no longer begins with it. What stands in the application may then differ from the reply that
    // passed.
    if (whole_ok && !text::is_blank(state.shown) && is_faithful_polish(state.heard, state.shown)) {
      result = {state.shown, true, 0};
    } else {
      const std::string f = fallback_text(state.heard);
      result = {f, false, 0};
      // Typed only if nothing readable was shown before, or the words would stand there twice. It
      // passes through type_piece, so the seam rules still apply if no piece came earlier.
      if (text::is_blank(state.shown) && !f.empty()) type_piece(state, f);
    }
  }
  result.elapsedMs = elapsed_ms(start);
  if (hide_hud) set_dictation_hud(false, "");
  // Remembers what was really sent, seam space included, and not result.text; when nothing was
  // typed, the previous record is left alone.
  if (!state.typed.empty()) remember_last_dictation(text, state.typed, continuing);
  return result;
}

}  // namespace vorda::dictation
