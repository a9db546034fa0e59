// The work-order commands: the work order of one task of a note, and the work order
// rebuilt with the user's answers to its catch-up questions. Neither sends an event; the
// page reloads the note when it needs the stored pack or brief.
#include "commands/areas.h"
#include "json/record.h"
#include "records/nested.h"
#include "records/views.h"
#include "store/db.h"
#include "tasks/catchup.h"
#include "tasks/work_orders.h"

namespace vorda::commands {
namespace {

std::string write_work_order(const records::WorkOrder& w) { return json::to_text(w); }

Answer invoke_draft_action_prompt(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto action_text = call.text("actionText");
  if (!action_text) return Answer::fail(action_text.error());
  return Answer::from(tasks::draft_action_prompt(*(*state)->db, *id, *action_text), write_work_order);
}

Answer invoke_upgrade_action_prompt(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto action_text = call.text("actionText");
  if (!action_text) return Answer::fail(action_text.error());
  auto answers = call.arg<std::vector<records::CatchupAnswer>>("answers");
  if (!answers) return Answer::fail(answers.error());
  return Answer::from(tasks::apply_catchup_answers(*(*state)->db, *id, *action_text, *answers), write_work_order);
}

constexpr CommandEntry kWorkOrderCommands[] = {
    {"draft_action_prompt", invoke_draft_action_prompt},
    {"upgrade_action_prompt", invoke_upgrade_action_prompt},
};

}  // namespace

CommandTable work_orders_commands() { return kWorkOrderCommands; }

}  // namespace vorda::commands
