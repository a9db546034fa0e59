// The thought gate: while the user is still speaking, which part of the spoken buffer is a
// finished thought that can be typed now (flush) and which part is still being said (keep).
// A language model proposes the split; the flush is always taken from the buffer's own
// text, and everything is held back when the split falls inside a sentence.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"

namespace vorda::dictation {

struct GateResult {
  std::string flush{};
  std::string keep{};
  bool ok = false;
  bool operator==(const GateResult&) const = default;
};
const json::Record<GateResult>& json_record(const GateResult*);

// The model's prediction length for one gate call.
inline constexpr int kGatePredict = 180;

// Never fails: a model that is cold or answers nonsense keeps the whole buffer.
GateResult gate_thought(std::string_view text);

// The ChatML prompt for a buffer.
std::string gate_prompt(std::string_view buffer);

// The words of the text joined by single spaces.
std::string collapse_spaces(std::string_view text);

// The final hold rules on a proposed split of `whole`.
GateResult settle_gate_split(std::string_view whole, std::string_view flush, std::string_view keep);

}  // namespace vorda::dictation
