// Team sync and the scheduling-service calendar: membership of a sync team, one sync pass
// on request, the calendar items around today and the service key. The work lives in
// src/integrations; these entries read the arguments and shape the answers.
#include "commands/areas.h"
#include "integrations/calendar.h"
#include "integrations/team_sync.h"

namespace vorda::commands {
namespace {

// Turns named calls into calls on the integrations layer and shapes each result into an answer. A
// handler first takes the app state, then its arguments one by one, and returns at the first that
// fails, so the integrations layer is reached only with a full set. The table near the end ties
// command names to handlers, and the function after it hands that table out. The database in the
// state is what the handlers share; they keep nothing between calls.
template <class T>
std::string write(const T& value) {
  return json::to_text(value);
}

// In *(*state)->db the inner star unwraps the checked result, the arrow reaches the state's db
// pointer and the outer star yields the database, so the state test has to come first. The writer
// is named with its type because a bare template name could not be deduced.
Answer invoke_get_sync_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(integrations::get_sync_settings(*(*state)->db), write<integrations::SyncSettingsView>);
}

// If both baseUrl and name fail to read, the answer carries the error for baseUrl, since reading
// stops there. The new code goes back as plain text, not through the JSON writer.
Answer invoke_create_sync_team(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto base = call.text("baseUrl");
  if (!base) return Answer::fail(base.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto code = integrations::create_sync_team(*(*state)->db, *base, *name);
  if (!code) return Answer::fail(code.error());
  return Answer::text(*code);
}

Answer invoke_join_sync_team(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto base = call.text("baseUrl");
  if (!base) return Answer::fail(base.error());
  auto code = call.text("code");
  if (!code) return Answer::fail(code.error());
  auto label = call.text("label");
  if (!label) return Answer::fail(label.error());
  return Answer::from(integrations::join_sync_team(*(*state)->db, *base, *code, *label));
}

// The force flag is read like the texts, so a failure to read it ends the call before any team is
// applied.
Answer invoke_apply_account_team(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto base = call.text("baseUrl");
  if (!base) return Answer::fail(base.error());
  auto token = call.text("token");
  if (!token) return Answer::fail(token.error());
  auto team_id = call.text("teamId");
  if (!team_id) return Answer::fail(team_id.error());
  auto force = call.flag("force");
  if (!force) return Answer::fail(force.error());
  return Answer::from(integrations::apply_account_team(*(*state)->db, *base, *token, *team_id, *force));
}

Answer invoke_leave_sync_team(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(integrations::leave_sync_team(*(*state)->db));
}

Answer invoke_mint_join_code(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto code = integrations::mint_join_code(*(*state)->db);
  if (!code) return Answer::fail(code.error());
  return Answer::text(*code);
}

// The event goes out only after a pass that succeeded, but whatever the counts are, so a pass that
// moved nothing still notifies the page.
Answer invoke_sync_now(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto counts = integrations::push_pull_sync(*(*state)->db);
  if (!counts) return Answer::fail(counts.error());
  call.app().emit("notes-updated", true);
  return Answer::text(integrations::sync_summary(*counts));
}

// Only a missing state gives a failed answer here; whatever the fetch returns is written out as a
// success.
Answer invoke_fetch_calendar(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::success(write(integrations::fetch_calendar(*(*state)->db)));
}

Answer invoke_get_kelpwise_settings(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::success(write(integrations::get_kelpwise_settings(*(*state)->db)));
}

Answer invoke_set_kelpwise_key(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto key = call.text("key");
  if (!key) return Answer::fail(key.error());
  return Answer::from(integrations::set_kelpwise_key(*(*state)->db, *key), write<integrations::KelpwiseSettings>);
}

// Names stand in alphabetical order. The last entry shares its handler with fetch_calendar, so a
// change to that handler changes both commands.
constexpr CommandEntry kSyncCalendarCommands[] = {
    {"apply_account_team", invoke_apply_account_team},
    {"create_sync_team", invoke_create_sync_team},
    {"fetch_calendar", invoke_fetch_calendar},
    {"get_kelpwise_settings", invoke_get_kelpwise_settings},
    {"get_sync_settings", invoke_get_sync_settings},
    {"join_sync_team", invoke_join_sync_team},
    {"leave_sync_team", invoke_leave_sync_team},
    {"mint_join_code", invoke_mint_join_code},
    {"set_kelpwise_key", invoke_set_kelpwise_key},
    {"sync_now", invoke_sync_now},
    {"test_kelpwise_calendar", invoke_fetch_calendar},
};

}  // namespace

CommandTable sync_calendar_commands() { return kSyncCalendarCommands; }

}  // namespace vorda::commands
