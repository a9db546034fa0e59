/*
 * Asks a language model where a spoken buffer can be divided into text to type now and text to
 * hold, then checks the proposal before anyone acts on it. gate_thought cleans the buffer, sends
 * the prompt, digs the JSON out of the answer and looks up the proposed division in the buffer.
 * The model's words serve to find a position; the returned strings are cut from the buffer itself.
 * settle_gate_split has the last word and may still hold everything. `ok` tells whether the answer
 * could be used, not whether there is something to flush.
 */
#include "dictation/thought_gate.h"

#include "dictation/apply.h"
#include "dictation/pause_periods.h"
#include "dictation/polish.h"
#include "engines/completions.h"
#include "util/text.h"

namespace vorda::dictation {

// The pointer is never read; its type alone selects this overload. The record is built once, on
// the first call.
const json::Record<GateResult>& json_record(const GateResult*) {
  using R = GateResult;
  static const json::Record<R> r{"GateResult",
                                 {
                                     json::field("flush", &R::flush),
                                     json::field("keep", &R::keep),
                                     json::field("ok", &R::ok),
                                 }};
  return r;
}

namespace {

// The string member `key` of an object, with its spaces collapsed; empty otherwise.
std::string string_member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return {};
  // Collapsed the same way as the buffer, so that the substring searches in gate_thought can
  // match.
  return collapse_spaces(it->get_ref<const std::string&>());
}

GateResult keep_all(std::string_view whole, bool ok) { return GateResult{"", std::string(whole), ok}; }

}  // namespace

std::string collapse_spaces(std::string_view text) {
  std::string out;
  for (std::string_view word : dictionary_words(text)) {
    // An empty word would otherwise add a second space.
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string gate_prompt(std::string_view buffer) {
  std::string p = "<|im_start|>system\n";
  p += "Spoken buffer. Return ONLY JSON {\"flush\":\"...\",\"keep\":\"...\"}.\n";
  p += "flush = finished thought to type now, copied from the buffer. keep = still speaking.\n";
  p += "Empty flush = mid-thought. New subject: flush everything before that opener; keep the opener.\n";
  p += "A period is often a pause, not a finished thought. Keep a period only when the words before it are a "
       "complete independent sentence. Join pause periods inside a clause (when, if, and, like, it).\n";
  p += "Do not flush if the last words still need a noun or verb (another, the, from, to, and, then we), or if the "
       "last sentence is only a when/if/while clause.\n";
  p += "Do not rewrite.\n";
  p += "<|im_end|>\n<|im_start|>user\n";
  // A template marker inside the buffer would end the user turn early, hence the strip.
  p += strip_template_markers(buffer);
  // The assistant turn is left open so that the model's continuation is the answer.
  p += "\n<|im_end|>\n<|im_start|>assistant\n";
  return p;
}

// Three signs hold a flush back: its last word is dangling, its last open sentence starts a
// dependent clause, or the kept part begins with a joining word. Each is tried only while the
// earlier ones have not decided.
GateResult settle_gate_split(std::string_view whole, std::string_view flush, std::string_view keep) {
  if (flush.empty()) return GateResult{"", std::string(keep), true};
  const auto flush_words = letter_words(flush);
  bool hold = !flush_words.empty() && is_dangling_word(flush_words.back());
  if (!hold) hold = starts_dependent_clause(last_open_sentence(flush, text::char_count(flush)));
  if (!hold && !keep.empty()) {
    const auto keep_words = letter_words(keep);
    hold = !keep_words.empty() && is_joining_word(keep_words.front());
  }
  // Still `ok`, since the answer was understood and the thought is merely unfinished.
  if (hold) return keep_all(whole, true);
  return GateResult{std::string(flush), std::string(keep), true};
}

GateResult gate_thought(std::string_view text) {
  const std::string buffer = join_pause_periods(collapse_spaces(apply_dictionary(text)));
  if (buffer.empty()) return GateResult{"", "", false};

  auto reply = engines::dictation_completion(gate_prompt(buffer), kGatePredict);
  // A failed call becomes an empty answer, which has no braces and so ends in keep_all below.
  const std::string answer = reply.ok() ? text::trim(*reply) : std::string();

  const std::string whole = join_pause_periods(collapse_spaces(buffer));
  if (whole.empty()) return GateResult{"", "", false};

  // Taking the first "{" to the last "}" tolerates chatter before and after the JSON.
  const std::size_t open = answer.find('{');
  const std::size_t close = answer.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return keep_all(whole, false);
  auto value = json::parse(std::string_view(answer).substr(open, close - open + 1));
  if (!value) return keep_all(whole, false);

  const std::string f = string_member(*value, "flush");
  const std::string k = string_member(*value, "keep");
  // A missing or non-string "flush" also reads as empty here and counts as mid-thought.
  if (f.empty()) return keep_all(whole, true);

  // Positions found in the lower-cased texts hold in the originals: only ASCII letters change.
  if (!k.empty()) {
    std::size_t p = whole.find(k);
    if (p == std::string::npos) p = text::ascii_lower(whole).find(text::ascii_lower(k));
    if (p != std::string::npos) {
      // The kept part starts the buffer, which leaves nothing in front of it to flush.
      if (p == 0) return keep_all(whole, true);
      return settle_gate_split(whole, text::trim(std::string_view(whole).substr(0, p)),
                               text::trim(std::string_view(whole).substr(p)));
    }
  } else if (lower_word_list(whole) == lower_word_list(f)) {
    // The buffer is passed on instead of the model's flush, so its own spelling and punctuation
    // are what gets typed.
    return settle_gate_split(whole, whole, "");
  }

  const std::string lw = text::ascii_lower(whole), lf = text::ascii_lower(f);
  if (lw == lf) return settle_gate_split(whole, whole, "");
  // Tried when the kept part did not settle the place: "Send it. And then" with flush "send it."
  // divides after "Send it.".
  if (lw.starts_with(lf)) {
    return settle_gate_split(whole, text::trim(std::string_view(whole).substr(0, lf.size())),
                             text::trim(std::string_view(whole).substr(lf.size())));
  }
  // The flush is not the start of the buffer, so the model reworded it and no position can be
  // relied on.
  return keep_all(whole, false);
}

}  // namespace vorda::dictation
