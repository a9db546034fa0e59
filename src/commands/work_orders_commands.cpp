// The work-order commands: the work order of one task of a note, and the work order
// rebuilt with the user's answers to its catch-up questions. Neither sends an event; the
// page reloads the note when it needs the stored pack or brief.
#include "commands/areas.h"
#include "commands/common_args.h"
#include "json/record.h"
#include "records/nested.h"
#include "records/views.h"
#include "store/db.h"
#include "tasks/catchup.h"
#include "tasks/work_orders.h"

namespace vorda::commands {
namespace {

std::string write_work_order(const records::WorkOrder& w) { return json::to_text(w); }

Answer invoke_draft_action_prompt(Call&, runtime::AppState& state, const NoteActionArgs& args) {
  return Answer::from(tasks::draft_action_prompt(*state.db, args.id, args.action_text), write_work_order);
}

struct UpgradeActionPromptArgs {
  std::string id;
  std::string action_text;
  std::vector<records::CatchupAnswer> answers;
};
const json::Record<UpgradeActionPromptArgs>& json_record(const UpgradeActionPromptArgs*) {
  using R = UpgradeActionPromptArgs;
  static const json::Record<R> r{"UpgradeActionPromptArgs",
                                 {json::field("id", &R::id),
                                  json::field("actionText", &R::action_text),
                                  json::field("answers", &R::answers)}};
  return r;
}

Answer invoke_upgrade_action_prompt(Call&, runtime::AppState& state, const UpgradeActionPromptArgs& args) {
  return Answer::from(tasks::apply_catchup_answers(*state.db, args.id, args.action_text, args.answers), write_work_order);
}

constexpr CommandEntry kWorkOrderCommands[] = {
    {"draft_action_prompt", run<invoke_draft_action_prompt>},
    {"upgrade_action_prompt", run<invoke_upgrade_action_prompt>},
};

}  // namespace

CommandTable work_orders_commands() { return kWorkOrderCommands; }

}  // namespace vorda::commands
