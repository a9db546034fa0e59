/*
 * Gives the small nested records their JSON forms and converts whole mind maps. The tables are
 * used both on their own and from within larger records such as tasks, notes and proposals, so a
 * change of key here reaches all of those stored texts.
 */
#include "records/nested.h"

namespace vorda::records {

const json::Record<ChecklistItem>& json_record(const ChecklistItem*) {
  // {"text":"Pack"} reads as a step not yet done; {"done":true} fails for want of `text`.
  static const json::Record<ChecklistItem> r{"ChecklistItem",
                                             {
                                                 json::field("text", &ChecklistItem::text),
                                                 json::field("done", &ChecklistItem::done, json::defaulted),
                                             }};
  return r;
}

const json::Record<CatchupAnswer>& json_record(const CatchupAnswer*) {
  static const json::Record<CatchupAnswer> r{"CatchupAnswer",
                                             {
                                                 json::field("question", &CatchupAnswer::question, json::defaulted),
                                                 json::field("answer", &CatchupAnswer::answer, json::defaulted),
                                             }};
  return r;
}

const json::Record<MindMapNode>& json_record(const MindMapNode*) {
  // The table serves its own children too, so a tree of any shape needs no further code. With both
  // keys defaulted, {"label":"A"} is a leaf and `{}` a leaf with an empty label.
  static const json::Record<MindMapNode> r{"MindMapNode",
                                           {
                                               json::field("label", &MindMapNode::label, json::defaulted),
                                               json::field("children", &MindMapNode::children, json::defaulted),
                                           }};
  return r;
}

Result<MindMap> parse_mind_map_json(std::string_view text) { return json::from_text<MindMap>(text); }

std::string mind_map_to_json(const MindMap& map) { return json::to_text(map); }

}  // namespace vorda::records
