/*
 * Keeps this computer's team membership in the local store and exchanges team projects and their
 * cards with the sync service. Creating or joining a team posts to the service and stores the base
 * URL, the team and the token through one save. A pass reads them back and does nothing unless the
 * token was issued for the stored base. It pushes first, then pulls what came since the cursor,
 * stores projects before it looks at tasks, and moves the cursor last, so a pass that fails
 * earlier leaves the cursor where it was.
 */
#include "integrations/team_sync.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engines/engine_choice.h"
#include "integrations/service_http.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/dismissals.h"
#include "taskstore/projects.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::integrations {
namespace {

using namespace std::chrono_literals;

constexpr auto kMembershipTimeLimit = 20s;
constexpr auto kExchangeTimeLimit = 30s;
constexpr std::size_t kPullMaxBodyBytes = std::size_t{256} << 20;  // a PC that was off for days catches up

constexpr const char* kTokenSecret = "sync_token";

// The token secret holds the token and the base URL it was issued for, in one value, so
// that the two are always written together.
struct BoundToken {
  std::string base_url{};
  std::string token{};
};
// The unnamed pointer only selects the overload for the type and is not read. Renaming a key here
// would make tokens already stored read as none.
const json::Record<BoundToken>& json_record(const BoundToken*) {
  static const json::Record<BoundToken> r{"BoundToken",
                                          {
                                              json::field("base_url", &BoundToken::base_url),
                                              json::field("token", &BoundToken::token),
                                          }};
  return r;
}

Result<std::string> setting(store::Db& db, const std::string& key) {
  auto r = store::get_setting(db, key);
  if (!r.ok()) return std::move(r).take_error();
  return r->value_or("");
}

// A missing secret and an empty one both read as "no token", which lets leave_sync_team clear the
// token by writing an empty value. Only a failed store read is an error.
Result<BoundToken> read_bound_token(store::Db& db) {
  auto r = store::get_secret(db, kTokenSecret);
  if (!r.ok()) return std::move(r).take_error();
  if (!r->has_value() || (*r)->empty()) return BoundToken{};
  // A value that does not read binds to no base, so it is never sent anywhere.
  return json::from_text_or<BoundToken>(**r, BoundToken{"", ""});
}

Status write_bound_token(store::Db& db, const std::string& base_url, const std::string& token) {
  // Without a token the base is dropped as well, so no record is left that names a base but holds
  // nothing to send.
  if (token.empty()) return store::set_secret(db, kTokenSecret, "");
  return store::set_secret(db, kTokenSecret, json::to_text(BoundToken{base_url, token}));
}

// A reply member as text: only a JSON string counts.
std::string member_text(const nlohmann::json& reply, const char* key) {
  if (!reply.is_object()) return "";
  auto it = reply.find(key);
  // Missing, null and non-string members all come out empty, so callers that need a value, such as
  // join_sync_team, test for emptiness.
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<nlohmann::json> read_reply(const net::Response& response) {
  auto v = json::from_text<nlohmann::json>(response.body);
  if (!v.ok()) return err("unexpected reply: " + v.error());
  return v;
}

net::Request membership_post(const std::string& base_url, const char* path, const nlohmann::json& body) {
  auto req = net::Request::post_json(join_base(base_url, path), body.dump());
  req.timeout(kMembershipTimeLimit);
  return req;
}

}  // namespace

const json::Record<SyncSettingsView>& json_record(const SyncSettingsView*) {
  using V = SyncSettingsView;
  static const json::Record<V> r{"SyncSettingsView",
                                 {
                                     json::field("base_url", &V::base_url),
                                     json::field("has_token", &V::has_token),
                                     json::field("team_id", &V::team_id),
                                     json::field("team_name", &V::team_name),
                                     json::field("token_hint", &V::token_hint),
                                 }};
  return r;
}

std::string team_display_name(std::string_view team_id, std::string_view proposed) {
  std::string name = text::trim(proposed);
  if (!name.empty()) return name;
  if (team_id == "harbor-lumen") return "Harbor Lumen Team";
  return "";
}

// The id is computed from the note id and wording, not stored: " Call Sam " and "call sam" under
// one note share an id, while rewording a card gives it a new one. The push and the matching of
// pulled tasks both depend on this function, so a change here would stop cards from matching ids
// already sent.
std::string shared_task_remote_id(std::string_view note_id, std::string_view text) {
  return fmt::format("t_{:x}_{}", taskstore::stable_hash64(note_id), text::to_lower(text::trim(text)));
}

Result<std::string> stored_sync_token(store::Db& db, const std::string& base_url) {
  auto bound = read_bound_token(db);
  if (!bound.ok()) return std::move(bound).take_error();
  // The bases are compared exactly, so even an added trailing slash withholds the token. The
  // answer is then empty text, not an error, and callers treat it as having no team.
  if (bound->token.empty() || bound->base_url != base_url) return std::string();
  return std::move(bound->token);
}

Result<SyncSettingsView> get_sync_settings(store::Db& db) {
  auto base = setting(db, "sync_base_url");
  if (!base.ok()) return std::move(base).take_error();
  auto token = stored_sync_token(db, *base);
  if (!token.ok()) return std::move(token).take_error();
  auto team_id = setting(db, "sync_team_id");
  if (!team_id.ok()) return std::move(team_id).take_error();
  auto team_name = setting(db, "sync_team_name");
  if (!team_name.ok()) return std::move(team_name).take_error();
  // The view carries a hint in place of the token. has_token is false also when a token is stored
  // but belongs to another base.
  return SyncSettingsView{*base, !token->empty(), *team_id, *team_name, engines::key_hint(*token)};
}

Status save_sync_settings(store::Db& db, const std::string& base_url, const std::string& token,
                          const std::string& team_id, const std::string& team_name) {
  // The settings and the token are two separate writes. If the second fails after a change of base
  // and leaves the old secret in place, that secret still names the old base, so stored_sync_token
  // does not hand it out for the new one.
  auto written = store::set_settings(db, {{"sync_base_url", base_url},
                                          {"sync_team_id", team_id},
                                          {"sync_team_name", team_name},
                                          {"sync_opt_out", ""}});
  if (!written.ok()) return written;
  return write_bound_token(db, base_url, token);
}

Result<std::string> create_sync_team(store::Db& db, const std::string& base_url, const std::string& name) {
  auto response = send_service_request(membership_post(base_url, "/api/sync/team", nlohmann::json{{"name", name}}));
  if (!response.ok()) return err("could not reach the sync service: " + response.error());
  auto reply = read_reply(*response);
  if (!reply.ok()) return std::move(reply).take_error();
  const std::string token = member_text(*reply, "token");
  const std::string team_id = member_text(*reply, "team_id");
  auto saved = save_sync_settings(db, base_url, token, team_id, team_display_name(team_id, name));
  if (!saved.ok()) return std::move(saved).take_error();
  // The join code is not stored here. It goes only to the caller, and mint_join_code can ask for
  // another later.
  return member_text(*reply, "join_code");
}

Status join_sync_team(store::Db& db, const std::string& base_url, const std::string& code, const std::string& label) {
  nlohmann::ordered_json body{{"code", code}, {"label", label}};
  auto req = net::Request::post_json(join_base(base_url, "/api/sync/join"), body.dump());
  req.timeout(kMembershipTimeLimit).secret(code);
  auto response = send_service_request(std::move(req));
  if (!response.ok()) return err("could not join: " + response.error());
  auto reply = read_reply(*response);
  if (!reply.ok()) return std::move(reply).take_error();
  const std::string token = member_text(*reply, "token");
  // Tested before the save, so a reply without a token cannot replace a membership that is already
  // stored.
  if (token.empty()) return err("that code was not accepted");
  const std::string team_id = member_text(*reply, "team_id");
  return save_sync_settings(db, base_url, token, team_id, team_display_name(team_id, member_text(*reply, "name")));
}

Status apply_account_team(store::Db& db, const std::string& base_url, const std::string& token,
                          const std::string& team_id, bool force) {
  // Blank input is a quiet success that changes nothing, even with `force`.
  if (text::is_blank(base_url) || text::is_blank(token) || text::is_blank(team_id)) return {};
  if (!force) {
    // The raw record is read, not stored_sync_token, so that a token for any base counts as an
    // existing membership and is left alone.
    auto current = read_bound_token(db);
    if (!current.ok()) return std::move(current).take_error();
    if (!current->token.empty()) return {};
    auto opt_out = setting(db, "sync_opt_out");
    if (!opt_out.ok()) return std::move(opt_out).take_error();
    // leave_sync_team sets this mark. It keeps an unforced call from putting the computer back
    // into a team after it has left; any save clears the mark.
    if (*opt_out == "1") return {};
  }
  const std::string id = text::trim(team_id);
  return save_sync_settings(db, text::trim(base_url), text::trim(token), id, team_display_name(id, ""));
}

// Works on the local store alone and sends no request. The base URL stays in the settings, while
// emptying the cursor keeps the next team's first pull from starting at a position that belonged
// to this one.
Status leave_sync_team(store::Db& db) {
  auto written = store::set_settings(
      db, {{"sync_team_id", ""}, {"sync_team_name", ""}, {"sync_cursor", ""}, {"sync_opt_out", "1"}});
  if (!written.ok()) return written;
  return write_bound_token(db, "", "");
}

Result<std::string> mint_join_code(store::Db& db) {
  auto view = get_sync_settings(db);
  if (!view.ok()) return std::move(view).take_error();
  // The view holds only a hint, so the token itself is read separately, for the same base.
  auto token = stored_sync_token(db, view->base_url);
  if (!token.ok()) return std::move(token).take_error();
  if (view->base_url.empty() || token->empty()) return err("Join or start a team first.");
  auto req = membership_post(view->base_url, "/api/sync/code", nlohmann::json::object());
  req.bearer(*token);
  auto response = send_service_request(std::move(req));
  if (!response.ok()) return err("could not mint a code: " + response.error());
  auto reply = read_reply(*response);
  if (!reply.ok()) return std::move(reply).take_error();
  std::string code = member_text(*reply, "join_code");
  if (code.empty()) return err("no code came back");
  return code;
}

// ---------------------------------------------------------------- the exchange

SharedTask shared_task_from_action(const records::BoardTask& card, const std::string& project_id,
                                   const std::string& updated_at) {
  // Filled by position, in the order SharedTask declares its fields. All seven are strings, so the
  // compiler would not notice two of them swapped.
  return SharedTask{shared_task_remote_id(card.noteId, card.text),
                    card.text,
                    card.status,
                    card.kind,
                    project_id,
                    card.owner,
                    updated_at};
}

SharedProject shared_project_from_row(const records::ProjectRow& project, const std::string& push_time) {
  // The local id travels unchanged as the remote id, unlike a task's, which is derived.
  // apply_pulled_task relies on this when it compares a card's projectId with the project a task
  // names.
  return SharedProject{project.id, project.name, project.color, push_time};
}

namespace {

// `rows`, when given, receives every project and not only the team ones, so the caller has to
// check the scope again.
Result<std::set<std::string>> team_project_ids(store::Db& db, std::vector<records::ProjectRow>* rows = nullptr) {
  auto projects = taskstore::list_projects(db);
  if (!projects.ok()) return std::move(projects).take_error();
  std::set<std::string> ids;
  for (const auto& p : *projects) {
    if (p.scope == taskstore::kScopeTeam) ids.insert(p.id);
  }
  if (rows) *rows = std::move(*projects);
  return ids;
}

// Applies one pulled task to this computer's cards (read once per pass and kept current).
// Only a card filed under the team project the task names is touched.
Status apply_pulled_task(store::Db& db, const SharedTask& pulled, std::vector<records::BoardTask>& cards,
                         const std::unordered_multimap<std::string, std::size_t>& by_remote_id,
                         const std::set<std::string>& team_ids) {
  records::BoardTask* card = nullptr;
  auto [first, last] = by_remote_id.equal_range(pulled.remote_id);
  // The list's size stands for "none found". Cards of one note whose texts differ only in case or
  // outer spaces share an id, so several may match; the lowest position wins whatever order the
  // map yields them in. Matches at 7 and then 3 give 3.
  std::size_t best = cards.size();
  for (auto it = first; it != last; ++it) {
    const auto& c = cards[it->second];
    if (c.projectId == pulled.project_remote_id && team_ids.count(c.projectId) && it->second < best) best = it->second;
  }
  // A task with no matching card is skipped as a success: no card is created for it and the pass
  // goes on.
  if (best == cards.size()) return {};
  card = &cards[best];
  if (pulled.status == card->status && pulled.owner == card->owner) return {};

  auto changed_at = taskstore::get_action_changed_at(db, card->noteId, pulled.text);
  if (!changed_at.ok()) return std::move(changed_at).take_error();
  // The times are compared as text, so both sides need the same format and offset to sort by time.
  // An empty local time, meaning no recorded change, is below any other text, even kNeverChanged.
  // On equal times the local state stays.
  if (!(pulled.updated_at > *changed_at)) return {};

  bool logged = false;
  if (pulled.status != card->status) {
    // The change record keeps the time the teammate made the change, and is written only
    // when the status was taken.
    if (taskstore::set_note_action_status(db, card->noteId, pulled.text, pulled.status).ok()) {
      (void)taskstore::log_action_status_change_at(db, card->noteId, pulled.text, pulled.status, pulled.updated_at);
      // The list in memory follows the store because a later task in the same reply may match this
      // card again. When the store refuses the edit, the list and the change record both stay as
      // they were, and the pass is not failed.
      card->status = text::trim(pulled.status);
      card->done = card->status == "done";
      logged = true;
    }
  }
  if (pulled.owner != card->owner) {
    if (taskstore::set_note_action_owner(db, card->noteId, pulled.text, pulled.owner).ok()) {
      card->owner = text::trim(pulled.owner);
      // One record covers a task that changes both status and owner. When only the owner was
      // taken, the record repeats the card's current status with the teammate's time.
      if (!logged) {
        (void)taskstore::log_action_status_change_at(db, card->noteId, pulled.text, card->status, pulled.updated_at);
      }
    }
  }
  return {};
}

}  // namespace

Result<SyncCounts> push_pull_sync(store::Db& db) {
  auto view = get_sync_settings(db);
  if (!view.ok()) return std::move(view).take_error();
  auto token_r = stored_sync_token(db, view->base_url);
  if (!token_r.ok()) return std::move(token_r).take_error();
  const std::string token = std::move(token_r).value();
  const std::string base = view->base_url;
  // Having no team is not a failure: the counts stay zero and nothing is sent.
  if (base.empty() || token.empty()) return SyncCounts{};

  // Projects are sent without a change time of their own, so all of them carry this single time of
  // the pass.
  const std::string push_time = timefmt::now_rfc3339();
  std::vector<records::ProjectRow> projects;
  auto team_ids = team_project_ids(db, &projects);
  if (!team_ids.ok()) return std::move(team_ids).take_error();
  auto cards = taskstore::list_actions(db);
  if (!cards.ok()) return std::move(cards).take_error();

  nlohmann::json pushed_tasks = nlohmann::json::array();
  for (const auto& card : *cards) {
    // Cards outside team projects are not sent.
    if (!team_ids->count(card.projectId)) continue;
    // A card travels with the time it last changed here, so a teammate's older state
    // never overrides a newer one.
    auto changed_at = taskstore::get_action_changed_at(db, card.noteId, card.text);
    if (!changed_at.ok()) return std::move(changed_at).take_error();
    // A card with no recorded change gets the 1970 time, so any later change sorts above it.
    const std::string at = changed_at->empty() ? std::string(kNeverChanged) : *changed_at;
    pushed_tasks.push_back(shared_task_to_value(shared_task_from_action(card, card.projectId, at)));
  }
  nlohmann::json pushed_projects = nlohmann::json::array();
  for (const auto& p : projects) {
    if (p.scope == taskstore::kScopeTeam) pushed_projects.push_back(shared_project_to_value(shared_project_from_row(p, push_time)));
  }
  SyncCounts counts;
  // Each pass sends all team projects and their cards, so this counts what was sent, not what
  // changed: 2 projects with 5 cards give 7 every time.
  counts.pushed = static_cast<std::int64_t>(pushed_tasks.size() + pushed_projects.size());

  // `projects` first, then `tasks`.
  const std::string body = "{\"projects\":" + pushed_projects.dump() + ",\"tasks\":" + pushed_tasks.dump() + "}";
  auto push = net::Request::post_json(join_base(base, "/api/sync/push"), body);
  push.bearer(token).timeout(kExchangeTimeLimit);
  auto pushed = send_service_request(std::move(push));
  // Returning here skips the pull, so nothing is applied and the cursor keeps its place.
  if (!pushed.ok()) return err("push failed: " + pushed.error());

  auto cursor = setting(db, "sync_cursor");
  if (!cursor.ok()) return std::move(cursor).take_error();
  // The cursor is encoded because a bare "+" in a query value would be read as a space. With no
  // cursor stored the request ends in "since=".
  auto pull = net::Request::get(join_base(base, "/api/sync/pull") + "?since=" + form_encode(*cursor));
  pull.bearer(token).timeout(kExchangeTimeLimit);
  // A cap that differs from the client's default is kept by the sender; left at the default, it
  // would be lowered to 8 MiB.
  pull.max_body_bytes = kPullMaxBodyBytes;
  auto pulled = send_service_request(std::move(pull));
  if (!pulled.ok()) return err("pull failed: " + pulled.error());
  auto reply = read_reply(*pulled);
  if (!reply.ok()) return std::move(reply).take_error();

  // The pointers lead into `reply`, which has to outlive them. Null stands for a missing key and
  // for a reply that is not an object.
  auto member = [&](const char* key) -> const nlohmann::json* {
    if (!reply->is_object()) return nullptr;
    auto it = reply->find(key);
    return it == reply->end() ? nullptr : &*it;
  };
  std::vector<SharedProject> got_projects;
  if (const auto* v = member("projects")) got_projects = shared_projects_from_value(*v).value_or({});
  std::vector<SharedTask> got_tasks;
  if (const auto* v = member("tasks")) got_tasks = shared_tasks_from_value(*v).value_or({});
  // Counted on arrival, so tasks that are later skipped as older or without a card are included.
  counts.received = static_cast<std::int64_t>(got_projects.size() + got_tasks.size());

  // Projects have to be stored before the team ids are read again below, since those ids decide
  // which pulled tasks may touch a card. A project that cannot be stored does not end the pass.
  for (const auto& p : got_projects) (void)taskstore::upsert_team_project(db, p.remote_id, p.name, p.color);

  if (!got_tasks.empty()) {
    auto now_team = team_project_ids(db);
    if (!now_team.ok()) return std::move(now_team).take_error();
    // Two requests of up to 30 s each have passed since the cards were first read, and no lock was
    // held meanwhile, so edits made here in that time must be picked up.
    auto fresh = taskstore::list_actions(db);
    if (!fresh.ok()) return std::move(fresh).take_error();
    std::unordered_multimap<std::string, std::size_t> by_remote_id;
    // The map holds positions in the list, so changes made for one task are seen by the next. The
    // keys stay right because applying a task alters a card's status, owner and done mark, but not
    // its note id or text.
    for (std::size_t i = 0; i < fresh->size(); ++i) {
      by_remote_id.emplace(shared_task_remote_id((*fresh)[i].noteId, (*fresh)[i].text), i);
    }
    for (const auto& t : got_tasks) {
      auto applied = apply_pulled_task(db, t, *fresh, by_remote_id, *now_team);
      if (!applied.ok()) return std::move(applied).take_error();
    }
  }

  // The cursor is the service's own `now`, stored as received and not taken from the local clock.
  // If the reply lacks it, the old cursor stays and the next pull asks from the same position.
  if (const auto* now = member("now"); now && now->is_string()) {
    auto written = store::set_setting(db, "sync_cursor", now->get<std::string>());
    if (!written.ok()) return std::move(written).take_error();
  }
  return counts;
}

std::string sync_summary(const SyncCounts& counts) {
  if (counts.pushed == 0 && counts.received == 0) return "You're in sync. Nothing new to send or pick up.";
  // The two numbers measure different things: the first is everything sent from the team projects
  // here, the second only what came back for the cursor.
  return fmt::format(
      "This computer posted {} task(s) and project(s) to the shared board, and picked up {} update(s) from "
      "teammates. Those numbers are not supposed to match.",
      counts.pushed, counts.received);
}

Result<SyncCounts> team_sync_tick(store::Db& db) {
  // The team sync loop ticks again and again while the service is out of reach: written once.
  static log::RepeatedWarning failed("sync");
  auto r = push_pull_sync(db);
  if (!r.ok()) {
    failed.warn("team sync failed (will retry): " + r.error());
    return r;
  }
  failed.clear();
  // A pass without a team moves nothing and so leaves no line. With a team project present, each
  // pass that succeeds logs one, because the pushed count covers the whole set.
  if (r->pushed != 0 || r->received != 0) {
    log::get("sync")->info("team sync: shared {}, received {}", r->pushed, r->received);
  }
  return r;
}

}  // namespace vorda::integrations
