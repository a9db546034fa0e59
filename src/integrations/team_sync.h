// Team sync: this computer's membership of a team on a team sync service, and one pass of
// the exchange that shares team projects and their task cards' status and owner.
//
// Settings: `sync_base_url`, `sync_team_id`, `sync_team_name`, `sync_cursor`,
// `sync_opt_out` live in the settings table; the token is a secret (`sync_token`), kept
// together with the base URL it was issued for and sent only to that base.
//
// Every function blocks for its requests (20 s for membership, 30 s for each request of a
// pass) and holds no lock across a request; each store operation takes the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "integrations/team_sync_records.h"
#include "json/record.h"
#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::integrations {

struct SyncSettingsView {
  std::string base_url{};
  bool has_token = false;
  std::string team_id{};
  std::string team_name{};
  std::string token_hint{};
  bool operator==(const SyncSettingsView&) const = default;
};
const ::vorda::json::Record<SyncSettingsView>& json_record(const SyncSettingsView*);

// The proposed name trimmed when not blank; else "Harbor Lumen Team" for the team id
// "harbor-lumen" exactly; else empty.
std::string team_display_name(std::string_view team_id, std::string_view proposed);

// "t_{fnv hash of the note id, hex}_{text trimmed and lower-cased}".
std::string shared_task_remote_id(std::string_view note_id, std::string_view text);

// The token stored for `base_url`; empty when none is stored or it was issued for another base.
Result<std::string> stored_sync_token(store::Db& db, const std::string& base_url);

// Membership.
Result<SyncSettingsView> get_sync_settings(store::Db& db);
// Writes the four settings (and clears `sync_opt_out`) in one transaction, then the token.
Status save_sync_settings(store::Db& db, const std::string& base_url, const std::string& token,
                          const std::string& team_id, const std::string& team_name);
Result<std::string> create_sync_team(store::Db& db, const std::string& base_url, const std::string& name);
Status join_sync_team(store::Db& db, const std::string& base_url, const std::string& code, const std::string& label);
Status apply_account_team(store::Db& db, const std::string& base_url, const std::string& token,
                          const std::string& team_id, bool force);
Status leave_sync_team(store::Db& db);
Result<std::string> mint_join_code(store::Db& db);

// The exchange.
struct SyncCounts {
  std::int64_t pushed = 0;
  std::int64_t received = 0;
};

inline constexpr const char* kNeverChanged = "1970-01-01T00:00:00+00:00";

SharedTask shared_task_from_action(const records::BoardTask& card, const std::string& project_id,
                                   const std::string& updated_at);
SharedProject shared_project_from_row(const records::ProjectRow& project, const std::string& push_time);

// One pass: push this computer's team projects and their cards, pull what teammates sent
// since the cursor, apply newer status and owner changes, move the cursor.
Result<SyncCounts> push_pull_sync(store::Db& db);

// The sentence `sync_now` answers after a pass.
std::string sync_summary(const SyncCounts& counts);

// One tick of the background team-sync worker: runs a pass and logs its outcome ("team
// sync: shared {}, received {}" when something moved, "team sync failed (will retry): {}"
// on failure). Sends nothing to the page. Answers the pass's result for the caller.
Result<SyncCounts> team_sync_tick(store::Db& db);

}  // namespace vorda::integrations
