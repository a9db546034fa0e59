/*
 * Gives the graph records and the task board columns their JSON forms, one field table each. No
 * table here uses json::defaulted or json::omit_empty, so a plain member has to be present when
 * read, and a member's initial value in the struct does not stand in for a missing key. The larger
 * records build on the smaller: a BrainGraph goes through the BrainNode and NoteLink tables, and a
 * GraphNode through its own.
 */
#include "records/graph.h"

namespace vorda::records {

const json::Record<NoteLink>& json_record(const NoteLink*) {
  // All four keys are required: a link without `strength` fails to read instead of getting the 0.0
  // the struct starts with.
  static const json::Record<NoteLink> r{"NoteLink",
                                        {
                                            json::field("src", &NoteLink::src),
                                            json::field("dst", &NoteLink::dst),
                                            json::field("label", &NoteLink::label),
                                            json::field("strength", &NoteLink::strength),
                                        }};
  return r;
}

// `tags` is a plain list and not an optional, so a node without tags must still carry an empty
// one: {"id":"n1","label":"A","kind":"k","tags":[]} reads, with the four optional members none,
// but the same object without `tags` does not.
const json::Record<BrainNode>& json_record(const BrainNode*) {
  // refId, summary, group and confidence are optional: absent in an object reads as none,
  // but the positional form needs every element.
  static const json::Record<BrainNode> r{"BrainNode",
                                         {
                                             json::field("id", &BrainNode::id),
                                             json::field("label", &BrainNode::label),
                                             json::field("kind", &BrainNode::kind),
                                             json::field("refId", &BrainNode::refId),
                                             json::field("summary", &BrainNode::summary),
                                             json::field("tags", &BrainNode::tags),
                                             json::field("group", &BrainNode::group),
                                             json::field("confidence", &BrainNode::confidence),
                                         }};
  return r;
}

const json::Record<TaskStage>& json_record(const TaskStage*) {
  static const json::Record<TaskStage> r{"TaskStage",
                                         {
                                             json::field("id", &TaskStage::id),
                                             json::field("title", &TaskStage::title),
                                         }};
  return r;
}

const json::Record<GraphNode>& json_record(const GraphNode*) {
  // `children` holds further GraphNode values, so this one table describes the tree at every level
  // and a new key shows up on every node. A leaf has an empty `children` list, which ends the
  // descent.
  static const json::Record<GraphNode> r{"GraphNode",
                                         {
                                             json::field("id", &GraphNode::id),
                                             json::field("label", &GraphNode::label),
                                             json::field("kind", &GraphNode::kind),
                                             json::field("note_id", &GraphNode::note_id),
                                             json::field("confidence", &GraphNode::confidence),
                                             json::field("summary", &GraphNode::summary),
                                             json::field("tags", &GraphNode::tags),
                                             json::field("children", &GraphNode::children),
                                         }};
  return r;
}

const json::Record<BrainGraph>& json_record(const BrainGraph*) {
  // A key changed in the BrainNode or NoteLink table changes this form as well, since the elements
  // of both lists are written by those tables.
  static const json::Record<BrainGraph> r{"BrainGraph",
                                          {
                                              json::field("nodes", &BrainGraph::nodes),
                                              json::field("links", &BrainGraph::links),
                                          }};
  return r;
}

const json::Record<BrainRow>& json_record(const BrainRow*) {
  // `node_count` is a stored number that nothing here derives; whoever fills the row must set it,
  // or it is written as 0.
  static const json::Record<BrainRow> r{"BrainRow",
                                        {
                                            json::field("id", &BrainRow::id),
                                            json::field("name", &BrainRow::name),
                                            json::field("kind", &BrainRow::kind),
                                            json::field("source", &BrainRow::source),
                                            json::field("status", &BrainRow::status),
                                            json::field("node_count", &BrainRow::node_count),
                                        }};
  return r;
}

}  // namespace vorda::records
