#include "test_records.h"

namespace jt {
namespace json = vorda::json;

const json::Record<Pair>& json_record(const Pair*) {
  static const json::Record<Pair> r{"Pair", {json::field("from", &Pair::from), json::field("to", &Pair::to)}};
  return r;
}

const json::Record<ChecklistItem>& json_record(const ChecklistItem*) {
  static const json::Record<ChecklistItem> r{"ChecklistItem", {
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

const json::Record<ActionItem>& json_record(const ActionItem*) {
  using A = ActionItem;
  static const json::Record<A> r{"ActionItem",
                                 {
                                     json::field("text", &A::text),
                                     json::field("done", &A::done),
                                     json::field("status", &A::status, json::defaulted),
                                     json::field("brief", &A::brief, json::defaulted),
                                     json::field("kind", &A::kind, json::defaulted),
                                     json::field("checklist", &A::checklist, json::defaulted),
                                     json::field("evidence", &A::evidence, json::defaulted),
                                     json::field("pack_focus", &A::pack_focus, json::defaulted),
                                     json::field("pack_freedom", &A::pack_freedom, json::defaulted),
                                     json::field("pack_do", &A::pack_do, json::defaulted),
                                     json::field("pack", &A::pack, json::defaulted),
                                     json::field("owner", &A::owner, json::defaulted),
                                 }};
  return r;
}

const json::Record<ThinkRule>& json_record(const ThinkRule*) {
  static const json::Record<ThinkRule> r{"ThinkRule",
                                         {
                                             json::field("id", &ThinkRule::id, json::defaulted),
                                             json::field("text", &ThinkRule::text, json::defaulted),
                                             json::field("enabled", &ThinkRule::enabled, json::defaulted),
                                         }};
  return r;
}

const json::Record<JobPick>& json_record(const JobPick*) {
  static const json::Record<JobPick> r{"JobPick",
                                       {json::field("source", &JobPick::source), json::field("model", &JobPick::model)}};
  return r;
}

const json::Record<ThinkJobs>& json_record(const ThinkJobs*) {
  static const json::Record<ThinkJobs> r{"ThinkJobs",
                                         {
                                             json::field("organize", &ThinkJobs::organize),
                                             json::field("chat", &ThinkJobs::chat),
                                             json::field("dictation", &ThinkJobs::dictation),
                                             json::field("transcribe", &ThinkJobs::transcribe),
                                         }};
  return r;
}

const json::Record<MindMapNode>& json_record(const MindMapNode*) {
  static const json::Record<MindMapNode> r{"MindMapNode",
                                           {
                                               json::field("label", &MindMapNode::label, json::defaulted),
                                               json::field("children", &MindMapNode::children, json::defaulted),
                                           }};
  return r;
}

const json::Record<NoteProposal>& json_record(const NoteProposal*) {
  using P = NoteProposal;
  static const json::Record<P> r{"NoteProposal",
                                 {
                                     json::field("title", &P::title, json::defaulted),
                                     json::field("summary", &P::summary, json::defaulted),
                                     json::field("action_items", &P::action_items, json::defaulted),
                                     json::field("mind_map", &P::mind_map, json::defaulted),
                                     json::field("tags", &P::tags, json::defaulted),
                                     json::field("category", &P::category, json::defaulted),
                                 }};
  return r;
}

const json::Record<ChatTurn>& json_record(const ChatTurn*) {
  static const json::Record<ChatTurn> r{"ChatTurn",
                                        {
                                            json::field("role", &ChatTurn::role),
                                            json::field("text", &ChatTurn::text),
                                            json::field("proposal", &ChatTurn::proposal, json::defaulted),
                                        }};
  return r;
}

const json::Record<Numbers>& json_record(const Numbers*) {
  using N = Numbers;
  static const json::Record<N> r{"Numbers",
                                 {
                                     json::field("i64", &N::i64, json::defaulted),
                                     json::field("i32", &N::i32, json::defaulted),
                                     json::field("u8", &N::u8, json::defaulted),
                                     json::field("u64", &N::u64, json::defaulted),
                                     json::field("f64", &N::f64, json::defaulted),
                                     json::field("maybe", &N::maybe),
                                     json::field("note", &N::note, json::defaulted | json::omit_empty),
                                     json::field("pair", &N::pair, json::defaulted | json::omit_empty),
                                 }};
  return r;
}

}  // namespace jt
