// The phone companion: pairing this computer's mailbox, its status and forgetting it. The
// work lives in src/phone; these entries shape the answers.
#include "commands/areas.h"
#include "commands/recording_hooks.h"
#include "phone/mailbox_poll.h"
#include "phone/pocket.h"
#include "util/log.h"

namespace vorda::commands {
namespace {

// Starts the pipeline (whose start starts the mailbox poll too) and the poll, then
// registers the mailbox.
Answer invoke_pocket_pair(Call& call, runtime::AppState& state) {
  const std::shared_ptr<store::Db> db = state.db;
  if (const auto hooks = recording_hooks(); hooks.start_pipeline)
    hooks.start_pipeline(call.app(), db);
  else
    commands_log()->info("the note pipeline is not built yet; not started");
  phone::start_pocket_poller(call.app(), db);
  return Answer::from(phone::register_pocket_desktop(*db),
                      [](const phone::PocketPairing& p) { return json::to_text(p); });
}

Answer invoke_pocket_status(Call& call) {
  auto state = call.state();
  if (!state) return Answer::success(json::to_text(phone::pocket_status_snapshot()));
  return Answer::success(json::to_text(phone::pocket_status(*(*state)->db)));
}

Answer invoke_pocket_forget(Call&, runtime::AppState& state) {
  return Answer::from(phone::pocket_forget(*state.db));
}

constexpr CommandEntry kPhoneCommands[] = {
    {"pocket_forget", run<invoke_pocket_forget>},
    {"pocket_pair", run<invoke_pocket_pair>},
    {"pocket_status", invoke_pocket_status},
};

}  // namespace

CommandTable phone_commands() { return kPhoneCommands; }

}  // namespace vorda::commands
