// Team sync and the scheduling-service calendar: membership of a sync team, one sync pass
// on request, the calendar items around today and the service key. The work lives in
// src/integrations; these entries read the arguments and shape the answers.
#include "commands/areas.h"
#include "integrations/calendar.h"
#include "integrations/team_sync.h"

namespace vorda::commands {
namespace {

template <class T>
std::string write(const T& value) {
  return json::to_text(value);
}

Answer invoke_get_sync_settings(Call&, runtime::AppState& state) {
  return Answer::from(integrations::get_sync_settings(*state.db), write<integrations::SyncSettingsView>);
}

struct CreateSyncTeamArgs {
  std::string base_url;
  std::string name;
};
const json::Record<CreateSyncTeamArgs>& json_record(const CreateSyncTeamArgs*) {
  using R = CreateSyncTeamArgs;
  static const json::Record<R> r{"CreateSyncTeamArgs",
                                 {json::field("baseUrl", &R::base_url),
                                  json::field("name", &R::name)}};
  return r;
}

Answer invoke_create_sync_team(Call&, runtime::AppState& state, const CreateSyncTeamArgs& args) {
  auto code = integrations::create_sync_team(*state.db, args.base_url, args.name);
  if (!code) return Answer::fail(code.error());
  return Answer::text(*code);
}

struct JoinSyncTeamArgs {
  std::string base_url;
  std::string code;
  std::string label;
};
const json::Record<JoinSyncTeamArgs>& json_record(const JoinSyncTeamArgs*) {
  using R = JoinSyncTeamArgs;
  static const json::Record<R> r{"JoinSyncTeamArgs",
                                 {json::field("baseUrl", &R::base_url),
                                  json::field("code", &R::code),
                                  json::field("label", &R::label)}};
  return r;
}

Answer invoke_join_sync_team(Call&, runtime::AppState& state, const JoinSyncTeamArgs& args) {
  return Answer::from(integrations::join_sync_team(*state.db, args.base_url, args.code, args.label));
}

struct ApplyAccountTeamArgs {
  std::string base_url;
  std::string token;
  std::string team_id;
  bool force = false;
};
const json::Record<ApplyAccountTeamArgs>& json_record(const ApplyAccountTeamArgs*) {
  using R = ApplyAccountTeamArgs;
  static const json::Record<R> r{"ApplyAccountTeamArgs",
                                 {json::field("baseUrl", &R::base_url),
                                  json::field("token", &R::token),
                                  json::field("teamId", &R::team_id),
                                  json::field("force", &R::force)}};
  return r;
}

Answer invoke_apply_account_team(Call&, runtime::AppState& state, const ApplyAccountTeamArgs& args) {
  return Answer::from(integrations::apply_account_team(*state.db, args.base_url, args.token, args.team_id, args.force));
}

Answer invoke_leave_sync_team(Call&, runtime::AppState& state) {
  return Answer::from(integrations::leave_sync_team(*state.db));
}

Answer invoke_mint_join_code(Call&, runtime::AppState& state) {
  auto code = integrations::mint_join_code(*state.db);
  if (!code) return Answer::fail(code.error());
  return Answer::text(*code);
}

Answer invoke_sync_now(Call& call, runtime::AppState& state) {
  auto counts = integrations::push_pull_sync(*state.db);
  if (!counts) return Answer::fail(counts.error());
  call.app().emit("notes-updated", true);
  return Answer::text(integrations::sync_summary(*counts));
}

Answer invoke_fetch_calendar(Call&, runtime::AppState& state) {
  return Answer::success(write(integrations::fetch_calendar(*state.db)));
}

Answer invoke_get_kelpwise_settings(Call&, runtime::AppState& state) {
  return Answer::success(write(integrations::get_kelpwise_settings(*state.db)));
}

struct SetKelpwiseKeyArgs {
  std::string key;
};
const json::Record<SetKelpwiseKeyArgs>& json_record(const SetKelpwiseKeyArgs*) {
  using R = SetKelpwiseKeyArgs;
  static const json::Record<R> r{"SetKelpwiseKeyArgs", {json::field("key", &R::key)}};
  return r;
}

Answer invoke_set_kelpwise_key(Call&, runtime::AppState& state, const SetKelpwiseKeyArgs& args) {
  return Answer::from(integrations::set_kelpwise_key(*state.db, args.key), write<integrations::KelpwiseSettings>);
}

constexpr CommandEntry kSyncCalendarCommands[] = {
    {"apply_account_team", run<invoke_apply_account_team>},
    {"create_sync_team", run<invoke_create_sync_team>},
    {"fetch_calendar", run<invoke_fetch_calendar>},
    {"get_kelpwise_settings", run<invoke_get_kelpwise_settings>},
    {"get_sync_settings", run<invoke_get_sync_settings>},
    {"join_sync_team", run<invoke_join_sync_team>},
    {"leave_sync_team", run<invoke_leave_sync_team>},
    {"mint_join_code", run<invoke_mint_join_code>},
    {"set_kelpwise_key", run<invoke_set_kelpwise_key>},
    {"sync_now", run<invoke_sync_now>},
    {"test_kelpwise_calendar", run<invoke_fetch_calendar>},
};

}  // namespace

CommandTable sync_calendar_commands() { return kSyncCalendarCommands; }

}  // namespace vorda::commands
