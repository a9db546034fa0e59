/*
 * Grows a note's mind map with one model completion. The prompt is built by a closure whose sizes
 * the shrink steps can lower, and is sent while the llm lock is held. The reply is read by trying
 * its JSON values in order until one yields a map, then by the organizer's answer parser, which
 * can fall back to the prior map or a lone title node. Both ways of reading settle the score by
 * the same rule, so a result has a confidence even when the model gave none.
 */
#include "organizer/mind_map_refine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "engines/completions.h"
#include "engines/prompt_budget.h"
#include "json/record.h"
#include "organizer/llm_lock.h"
#include "organizer/prompt_fit.h"
#include "rules/answer_parse.h"
#include "rules/mind_map.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::organizer {
namespace {

using Json = nlohmann::json;
using records::MindMap;
using records::MindMapNode;

// One node read from a model-written value; none when it does not read or its label is blank.
std::optional<MindMapNode> read_node(const Json& v) {
  // Only this node's own label is tested for blankness; its children are taken as the conversion
  // left them.
  auto node = vorda::json::from_value<MindMapNode>(v);
  if (!node.ok() || text::is_blank(node->label)) return std::nullopt;
  return std::move(node).value();
}

// An element that does not read is skipped, so one bad branch does not cost the others. The result
// can be empty, and callers must check for that.
MindMap read_nodes(const Json& array) {
  MindMap out;
  for (const auto& e : array)
    if (auto n = read_node(e)) out.push_back(std::move(*n));
  return out;
}

// A whole-number confidence that fits a signed 64-bit value.
std::optional<std::int64_t> whole_confidence(const Json& object) {
  const auto it = object.find("mind_map_confidence");
  if (it == object.end()) return std::nullopt;
  // The unsigned case has to come first: the library's is_number_integer is also true for unsigned
  // values, and reading one above the signed maximum as int64 would wrap. A fraction such as 85.5
  // matches neither case and gives no confidence.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// What one JSON value yielded. The map holds at least one node; the confidence stays unset when
// the value carried no usable one.
struct Found {
  MindMap map;
  std::optional<std::int64_t> confidence;
};

// Accepts three shapes: an object with "mind_map" (a list or a single node), an object that is
// itself a node with a "label", and a bare list of nodes. No result means that the caller moves on
// to the next value.
std::optional<Found> decide(const Json& v) {
  if (v.is_object()) {
    if (const auto m = v.find("mind_map"); m != v.end()) {
      MindMap map;
      if (m->is_array()) {
        map = read_nodes(*m);
      } else if (auto n = read_node(*m)) {
        map.push_back(std::move(*n));
      }
      // Once "mind_map" is present it alone decides: if nothing in it reads, a "label" beside it
      // is not tried.
      if (map.empty()) return std::nullopt;
      return Found{std::move(map), whole_confidence(v)};
    }
    if (v.contains("label")) {
      if (auto n = read_node(v)) return Found{{std::move(*n)}, whole_confidence(v)};
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    MindMap map = read_nodes(v);
    if (!map.empty()) return Found{std::move(map), std::nullopt};
  }
  return std::nullopt;
}

// A found score of 0 or below counts as missing, and 150 becomes 100. Otherwise the score is
// estimated: prior 30 with a count of 4 gives 40 + 20 = 60, and prior 90 with a count of 3 gives
// 105, held to 92.
std::int64_t final_confidence(std::optional<std::int64_t> found, std::int64_t prior, const MindMap& map) {
  if (found && *found > 0) return std::min<std::int64_t>(*found, 100);
  const auto nodes = static_cast<std::int64_t>(rules::count_mind_map_nodes(map));
  return std::min<std::int64_t>(std::max<std::int64_t>(prior, 40) + 5 * nodes, 92);
}

}  // namespace

std::string mind_map_refine_prompt(std::string_view title, std::string_view summary, std::string_view transcript,
                                   std::string_view prior_map_json, std::int64_t prior_confidence,
                                   std::string_view modes_block) {
  // The places are filled by position, so the arguments must follow the prompt's order: modes,
  // title, confidence, map, summary, content. Two swapped strings would still compile.
  return fmt::format(
      "<|im_start|>system\n"
      "You refine ONE note's mind map for vorda.\n"
      "Reply with ONLY one JSON object. No markdown. No extra text.\n"
      "Keys:\n"
      "- mind_map: object with label + children. GROW the prior map \u2014 add missing branches; do not delete "
      "useful old branches.\n"
      "- mind_map_confidence: integer 0\u2013100 for how complete this mind map is now.\n"
      "Rules:\n"
      "- Extract structure: topics \u2192 subtopics \u2192 decisions/actions/details.\n"
      "- If prior map is weak, expand it from the note content.\n"
      "- If already strong, only add clear new branches and set a high confidence (85\u2013100).\n"
      "- Ignore phantom \"thank you\"/\"thanks\" noise.\n"
      "- Never invent unrelated trees.\n"
      "<|im_end|>\n"
      "<|im_start|>user\n"
      "{}\n"
      "\n"
      "NOTE TITLE: {}\n"
      "PRIOR CONFIDENCE: {}\n"
      "PRIOR MIND MAP JSON:\n"
      "{}\n"
      "\n"
      "SUMMARY:\n"
      "{}\n"
      "\n"
      "NOTE CONTENT:\n"
      "{}\n"
      "<|im_end|>\n"
      "<|im_start|>assistant\n",
      modes_block, title, prior_confidence, prior_map_json, summary, text::last_chars(transcript, kRefineContentChars));
}

Result<RefinedMindMap> read_mind_map_refine_reply(std::string_view reply, std::string_view title,
                                                  std::string_view prior_map_json, std::int64_t prior_confidence) {
  std::string t = rules::strip_chat_markers(reply);
  // Drops everything through the last role word, 9 characters long, so that an echoed turn header
  // does not keep the rest from parsing whole.
  if (const auto at = t.rfind("assistant"); at != std::string::npos) t = t.substr(at + 9);
  t = text::trim(t);

  std::vector<Json> candidates;
  // Parsing with exceptions off gives a discarded value on bad input. The whole text goes first
  // because a bare list can only be found this way; if it parses, the objects inside it are not
  // searched separately.
  if (Json whole = Json::parse(t, nullptr, false); !whole.is_discarded()) {
    candidates.push_back(std::move(whole));
  } else {
    for (const auto& c : rules::json_object_candidates(t)) {
      Json v = Json::parse(c, nullptr, false);
      if (!v.is_discarded()) candidates.push_back(std::move(v));
    }
  }
  for (const auto& c : candidates) {
    if (auto found = decide(c)) {
      const std::int64_t confidence = final_confidence(found->confidence, prior_confidence, found->map);
      return RefinedMindMap{std::move(found->map), confidence};
    }
  }

  // No value gave a map. This parser gets the untouched reply, not the tail cut above.
  auto answer = rules::parse_organizer_answer(reply);
  if (!answer) return std::move(answer).take_error();
  MindMap map;
  if (answer->mind_map) {
    map.push_back(*answer->mind_map);
  } else if (auto prior = records::parse_mind_map_json(prior_map_json); prior.ok()) {
    // A prior map that parses is kept even when it has no nodes; the title node below is only for
    // prior JSON that does not parse.
    map = std::move(prior).value();
  } else {
    map.push_back(MindMapNode{std::string(title), {}});
  }
  const std::int64_t confidence = final_confidence(answer->mind_map_confidence, prior_confidence, map);
  return RefinedMindMap{std::move(map), confidence};
}

Result<RefinedMindMap> refine_mind_map(std::string_view title, std::string_view summary, std::string_view transcript,
                                       std::string_view prior_map_json, std::int64_t prior_confidence,
                                       std::string_view modes_block, const RefineCompletion& complete) {
  // On a local model too small for all of it, the note's content goes first (from its oldest
  // end), then the summary (from its end), and last the prior map.
  std::size_t content = kRefineContentChars, summary_chars = SIZE_MAX;
  // The map is shown whole or replaced by "[]", since JSON cut at some character would no longer
  // be valid.
  bool prior = true;
  // Captures by reference, so each build uses the sizes the steps have set by then.
  auto build = [&] {
    return mind_map_refine_prompt(title, text::cut_chars(summary, summary_chars), text::last_chars(transcript, content),
                                  prior ? prior_map_json : std::string_view("[]"), prior_confidence, modes_block);
  };
  // Each start is what the prompt really shows: a transcript of 2000 characters starts at 2000,
  // not 4500, so the first reduction already shortens the prompt.
  const std::vector<Shrink> steps = {
      {std::min(text::char_count(transcript), kRefineContentChars), 0, [&content](std::size_t n) { content = n; }},
      {text::char_count(summary), 0, [&summary_chars](std::size_t n) { summary_chars = n; }},
      {1, 0, [&prior](std::size_t n) { prior = n > 0; }}};
  bool poisoned = false;
  // The lock is taken anew for each attempt and held until the completion returns. The flag lets
  // the code below tell a poisoned lock from a failed completion.
  auto send = [&](const std::string& prompt, std::int32_t n_predict) -> Result<std::string> {
    auto guard = llm_lock().lock();
    if (!guard.ok()) {
      poisoned = true;
      return err(kLlmLockPoisoned);
    }
    return complete ? complete(prompt, n_predict) : engines::blocking_completion(prompt, n_predict);
  };
  // A completion handed in stands for the engine: its prompt is not fitted to the local one.
  Refusals refusals;
  Result<std::string> reply = err("");
  if (complete) {
    reply = send_fitted(std::nullopt, kRefineMaxTokens, build, steps, send, refusals);
  } else if (auto budget = engines::local_prompt_budget("organize"); budget) {
    reply = send_fitted(*budget, kRefineMaxTokens, build, steps, send, refusals);
  } else {
    reply = err(budget.error());
  }
  // Checked before the logging, so a poisoned lock is not reported as an engine failure.
  if (poisoned) return err(kLlmLockPoisoned);
  // The refine worker asks again on its timer: its failure is written once, counted after.
  static log::RepeatedWarning failed("organizer");
  if (!reply) {
    failed.warn("warm llm failed; llama-cli fallback refused for background call: " + reply.error());
    return std::move(reply).take_error();
  }
  // A success ends the run of failures, so a later one is treated as new.
  failed.clear();
  return read_mind_map_refine_reply(*reply, title, prior_map_json, prior_confidence);
}

}  // namespace vorda::organizer
