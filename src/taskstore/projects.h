// Projects: named groups of notes, personal (scope "mine") or shared with a team ("team").
// A note names its project in notes.project_id; the empty text there means none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::ProjectRow;

inline constexpr const char* kScopeMine = "mine";
inline constexpr const char* kScopeTeam = "team";

// The project query: the seven columns that project_from_row reads.
inline constexpr const char* kProjectQuery =
    "SELECT p.id, p.name, p.aliases_json, p.color, p.brain_id,\n"
    "           (SELECT COUNT(*) FROM notes n WHERE n.project_id = p.id AND n.trashed = 0),\n"
    "           p.scope\n"
    "         FROM projects p";

// The twelve project colours.
extern const char* const kProjectPalette[12];

// "team" for exactly four bytes equal to "team" in any ASCII case; "mine" otherwise.
std::string normalize_scope(std::string_view scope);

// The 64-bit hash of project colours and shared-task ids: h = 1469598103934665603, then
// for each byte h ^= b, h *= 1099511628211 (wrapping).
std::uint64_t stable_hash64(std::string_view bytes);

// The palette colour of a project id.
std::string project_color(std::string_view id);

// One ProjectRow from a row of the project query; a column of another type fails the row
// (thrown as store::StoreError). Aliases that do not read as an array of texts are [].
ProjectRow project_from_row(const store::Row& row);

// Every project of both scopes, oldest first by creation time, then by name.
Result<std::vector<ProjectRow>> list_projects(store::Db& db);

// The project with exactly this id, or none.
Result<std::optional<ProjectRow>> get_project(store::Db& db, const std::string& id);

// The longest project name or alias, in characters (after trimming), and the refusal of a
// longer one by insert_project and update_project_row.
inline constexpr std::size_t kMaxProjectNameChars = 200;
inline constexpr const char* kProjectNameTooLong = "A project name can be at most 200 characters.";

// Creates a project: name trimmed ("Project name cannot be empty"), containing an ASCII
// letter or digit ("Project name must contain letters or digits"); id "proj::{slug}" or
// "proj::team::{slug}"; aliases trimmed, blanks dropped. Fails on a name clash in the same
// scope ("A project named '{}' already exists") or an existing id ("A project with id '{}'
// already exists"). The clash test and the insert run in one transaction.
Result<ProjectRow> insert_project(store::Db& db, std::string_view name, const std::vector<std::string>& aliases,
                                  std::string_view scope);
// The same on a connection the caller holds (a savepoint inside its transaction).
Result<ProjectRow> insert_project(store::Conn& c, std::string_view name, const std::vector<std::string>& aliases,
                                  std::string_view scope);

// Renames a project, replaces its aliases and sets (or, with none, clears) its brain link.
// Fails with "Project name cannot be empty", a name clash in the project's scope, or
// "No project with id '{}'". The id, colour and scope never change.
Result<ProjectRow> update_project_row(store::Db& db, const std::string& id, std::string_view name,
                                      const std::vector<std::string>& aliases,
                                      const std::optional<std::string>& brain_id);

// Unlinks the project's notes (trashed ones included) and removes the project, in one
// transaction; an id that names no project is no error.
Status delete_project(store::Db& db, const std::string& id);

// Stores a team project received from sync: none when a personal project holds the id
// (nothing written) or when the row is gone when read back.
Result<std::optional<ProjectRow>> upsert_team_project(store::Db& db, std::string_view id, std::string_view name,
                                                      std::string_view color);

// True when another project (id other than `excluded_id`) of `scope` has the name key
// `key` (trimmed, fully lower-cased name). Runs on a connection whose lock the caller holds.
bool project_name_taken(store::Conn& c, const std::string& key, const std::string& excluded_id,
                        const std::string& scope);

}  // namespace vorda::taskstore
