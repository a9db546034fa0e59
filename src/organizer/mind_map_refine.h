// Growing one note's mind map in the background: one blocking completion under the llm
// lock asks the model to extend the note's existing map from the note's own content and to
// score how complete it now is; the answer is read tolerantly into a map and a confidence.
// Nothing here touches the store: the refine worker merges the result into the stored map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "records/nested.h"
#include "util/result.h"

namespace vorda::organizer {

// The note content shown to the model: the last this many characters of the transcript.
inline constexpr std::size_t kRefineContentChars = 4500;
inline constexpr std::int32_t kRefineMaxTokens = 900;

struct RefinedMindMap {
  records::MindMap map;
  std::int64_t confidence = 0;
  bool operator==(const RefinedMindMap&) const = default;
};

// The refine prompt; `prior_map_json` is the note's map as compact JSON ("[]" when empty),
// `modes_block` the active organizer modes text.
std::string mind_map_refine_prompt(std::string_view title, std::string_view summary, std::string_view transcript,
                                   std::string_view prior_map_json, std::int64_t prior_confidence,
                                   std::string_view modes_block);

// Reads the model's reply: the first JSON value (the whole reply after its last
// "assistant", else each object in it) that yields a non-empty map decides, with that
// object's whole-number "mind_map_confidence" (at most 100); otherwise the organizer's
// answer reading decides (its error when it finds nothing, the prior map when the answer
// has none). Without a confidence above 0 the confidence is max(prior, 40) plus 5 per node,
// at most 92.
Result<RefinedMindMap> read_mind_map_refine_reply(std::string_view reply, std::string_view title,
                                                  std::string_view prior_map_json, std::int64_t prior_confidence);

// One prompt to one answer (the organize job's blocking completion).
using RefineCompletion = std::function<Result<std::string>(std::string_view prompt, std::int32_t n_predict)>;

// Builds the prompt, runs the completion under the llm lock ("llm lock poisoned" when it
// is) and reads the reply. A failed completion is logged as "warm llm failed; llama-cli
// fallback refused for background call: {}" and its error returned; the one-shot runner is
// never used for this background call.
Result<RefinedMindMap> refine_mind_map(std::string_view title, std::string_view summary, std::string_view transcript,
                                       std::string_view prior_map_json, std::int64_t prior_confidence,
                                       std::string_view modes_block, const RefineCompletion& complete = {});

}  // namespace vorda::organizer
