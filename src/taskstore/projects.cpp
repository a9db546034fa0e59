/*
 * Creates, changes, lists and deletes project rows, and stores those that arrive from team sync.
 * Local adds and renames first clean and check their input without touching the database, then
 * test for a name clash and write inside one transaction, so that no other writer can take the
 * name in between. Rows are read through the shared project query and project_from_row, which
 * keeps the note count and the scope rules the same for all readers.
 */
#include "taskstore/projects.h"

#include <fmt/format.h>

#include "json/record.h"
#include "rules/similarity.h"
#include "store/notes.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::taskstore {
namespace {

using store::Conn;
using store::Row;

// Order and repeated aliases are kept; only blanks fall out.
std::vector<std::string> clean_aliases(const std::vector<std::string>& aliases) {
  std::vector<std::string> out;
  for (const auto& a : aliases) {
    std::string t = text::trim(a);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Two names clash when their keys are equal. The comparison is made here and not in SQL, since
// SQLite's built-in case folding covers ASCII letters only.
std::string name_key(std::string_view name) { return text::normalize(name); }

// Every later add and rename compares its name with every stored one, so a name or alias is
// kept short.
Status check_lengths(std::string_view name, const std::vector<std::string>& aliases) {
  // Counts characters, not bytes, so accented names get the same room: 200 pass, 201 are refused.
  // Callers pass trimmed text.
  if (text::char_count(name) > kMaxProjectNameChars) return err(kProjectNameTooLong);
  for (const auto& a : aliases)
    if (text::char_count(a) > kMaxProjectNameChars) return err(kProjectNameTooLong);
  return {};
}

// Expects a lower-cased key: capitals are not tested, so "ABC" passed as it stands would answer
// false.
bool has_ascii_alnum(std::string_view s) {
  for (unsigned char c : s)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return false;
}

std::optional<ProjectRow> read_project_row(Conn& c, const std::string& id) {
  return c.query_opt(std::string(kProjectQuery) + " WHERE p.id = ?1", project_from_row, id);
}

}  // namespace

// The position in this list decides a colour: project_color takes the hash modulo 12. Reordering
// it changes the colours computed from then on, while projects already stored keep the colour in
// their row.
const char* const kProjectPalette[12] = {"#6366f1", "#22c55e", "#f59e0b", "#ec4899", "#06b6d4", "#8b5cf6",
                                         "#ef4444", "#84cc16", "#f97316", "#14b8a6", "#3b82f6", "#eab308"};

std::string normalize_scope(std::string_view scope) {
  // "TEAM" gives the team scope, but " team" has five bytes and gives the personal one, as does
  // any unknown value.
  return scope.size() == 4 && text::ascii_iequals(scope, "team") ? kScopeTeam : kScopeMine;
}

std::uint64_t stable_hash64(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  // Bytes are taken as unsigned: a signed negative char would be widened with its high bits set
  // and give another hash for non-ASCII text. The multiplication wraps modulo 2^64, and an empty
  // input returns the starting value.
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string project_color(std::string_view id) { return kProjectPalette[stable_hash64(id) % 12]; }

// The column numbers follow the order of kProjectQuery; change the two together.
ProjectRow project_from_row(const Row& row) {
  ProjectRow p;
  p.id = row.text(0);
  p.name = row.text(1);
  p.aliases = store::text_list_column(row, 2);
  p.color = row.text(3);
  // The column holds the empty text for no brain link, which becomes an unset brainId.
  std::string brain = row.text(4);
  if (!brain.empty()) p.brainId = std::move(brain);
  p.noteCount = row.int64(5);
  p.scope = normalize_scope(row.text(6));
  return p;
}

Result<std::vector<ProjectRow>> list_projects(store::Db& db) {
  return db.run([](Conn& c) -> Result<std::vector<ProjectRow>> {
    return c.query_all(std::string(kProjectQuery) + " ORDER BY p.created_at ASC, p.name ASC", project_from_row);
  });
}

Result<std::optional<ProjectRow>> get_project(store::Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<std::optional<ProjectRow>> { return read_project_row(c, id); });
}

bool project_name_taken(Conn& c, const std::string& key, const std::string& excluded_id, const std::string& scope) {
  // An empty excluded_id leaves nothing out, as insert_project needs; a rename passes its own id.
  // Names are compared within one scope, so a personal and a team project may share a name.
  auto st = c.prepare("SELECT id, name FROM projects WHERE id != ?1 AND scope = ?2");
  st.bind_all(excluded_id, scope);
  while (st.step()) {
    // The id is read just so that a column of another type throws; its value is not needed.
    Row r = st.row();
    (void)r.text(0);
    if (name_key(r.text(1)) == key) return true;
  }
  return false;
}

Result<ProjectRow> insert_project(store::Db& db, std::string_view name, const std::vector<std::string>& aliases,
                                  std::string_view scope_in) {
  return db.transact([&](Conn& c) { return insert_project(c, name, aliases, scope_in); });
}

Result<ProjectRow> insert_project(store::Conn& c, std::string_view name, const std::vector<std::string>& aliases,
                                  std::string_view scope_in) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) return err("Project name cannot be empty");
  std::vector<std::string> cleaned = clean_aliases(aliases);
  if (auto st = check_lengths(trimmed, cleaned); !st) return std::move(st).take_error();
  std::string key = name_key(trimmed);
  // Tests the key and not the trimmed name, because the check knows lower-case letters only.
  if (!has_ascii_alnum(key)) return err("Project name must contain letters or digits");
  std::string slug = rules::slugify(trimmed);
  std::string scope = normalize_scope(scope_in);
  // The scope is part of the id: the slug "atlas" gives "proj::atlas" or "proj::team::atlas", so
  // the two scopes do not collide over one name.
  std::string id = (scope == kScopeTeam ? "proj::team::" : "proj::") + slug;
  std::string aliases_json = json::to_text(cleaned);

  return c.transaction([&](Conn& tx) -> Result<ProjectRow> {
    if (project_name_taken(tx, key, "", scope)) return err(fmt::format("A project named '{}' already exists", trimmed));
    // Names with different keys may still share a slug. OR IGNORE turns that id conflict into zero
    // changed rows, which is then reported as a message of its own.
    std::int64_t n = tx.execute(
        "INSERT OR IGNORE INTO projects (id, name, aliases_json, color, brain_id, created_at, scope)\n"
        "                     VALUES (?1, ?2, ?3, ?4, '', ?5, ?6)",
        id, trimmed, aliases_json, project_color(id), timefmt::now_rfc3339(), scope);
    if (n == 0) return err(fmt::format("A project with id '{}' already exists", id));
    // Read back so that the answer has the same form as a listed project, note count included.
    auto row = read_project_row(tx, id);
    if (!row) return err("project vanished after insert");
    return std::move(*row);
  });
}

Result<ProjectRow> update_project_row(store::Db& db, const std::string& id, std::string_view name,
                                      const std::vector<std::string>& aliases,
                                      const std::optional<std::string>& brain_id) {
  std::string trimmed = text::trim(name);
  if (trimmed.empty()) return err("Project name cannot be empty");
  std::vector<std::string> cleaned = clean_aliases(aliases);
  if (auto st = check_lengths(trimmed, cleaned); !st) return std::move(st).take_error();
  std::string key = name_key(trimmed);
  std::string aliases_json = json::to_text(cleaned);

  Status written = db.transact([&](Conn& c) -> Status {
    // An unknown id is treated as personal here; unless the name clashes first, the update then
    // changes no row and reports the missing project.
    std::string scope =
        c.query_opt("SELECT scope FROM projects WHERE id=?1", [](const Row& r) { return r.text(0); }, id)
            .value_or(kScopeMine);
    // Leaving out its own id lets a project keep its name or change just the case, as from "atlas"
    // to "Atlas".
    if (project_name_taken(c, key, id, scope)) return err(fmt::format("A project named '{}' already exists", trimmed));
    // The id keeps the slug of the first name, so notes that refer to it stay linked.
    std::int64_t n = c.execute("UPDATE projects SET name=?2, aliases_json=?3, brain_id=?4 WHERE id=?1", id, trimmed,
                               aliases_json, brain_id.value_or(""));
    if (n == 0) return err(fmt::format("No project with id '{}'", id));
    return {};
  });
  if (!written.ok()) return std::move(written).take_error();
  // Runs after the commit, so another writer may have deleted the row by now; hence the check for
  // an empty answer.
  auto row = get_project(db, id);
  if (!row.ok()) return std::move(row).take_error();
  if (!row.value()) return err("project vanished after update");
  return std::move(*row.value());
}

Status delete_project(store::Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    // Trashed notes are unlinked as well, so that one restored later does not name a project that
    // is gone.
    c.execute("UPDATE notes SET project_id='' WHERE project_id=?1", id);
    c.execute("DELETE FROM projects WHERE id=?1", id);
    return {};
  });
}

Result<std::optional<ProjectRow>> upsert_team_project(store::Db& db, std::string_view id_in, std::string_view name_in,
                                                      std::string_view color_in) {
  std::string id = text::trim(id_in);
  std::string name = text::trim(name_in);
  if (id.empty() || name.empty()) return err("team project needs an id and a name");
  std::string color = text::trim(color_in);
  // The read, the decision and the write run in one transaction, so that another writer
  // cannot slip a personal project under the same id in between.
  using Outcome = std::optional<bool>;  // none: a personal project holds the id
  // Three results are told apart: an error, none for an id held by a personal project, and true
  // for a row written.
  Result<Outcome> written = db.transact([&](Conn& c) -> Result<Outcome> {
    auto existing = read_project_row(c, id);
    if (!existing) {
      c.execute(
          "INSERT INTO projects (id, name, aliases_json, color, brain_id, created_at, scope)\n"
          "                 VALUES (?1, ?2, '[]', ?3, '', ?4, 'team')",
          id, name, color.empty() ? project_color(id) : color, timefmt::now_rfc3339());
      return Outcome(true);
    }
    if (existing->scope != kScopeTeam) return Outcome(std::nullopt);
    // Aliases and the brain link stay as they are. An empty incoming colour keeps the stored one,
    // whereas a new row gets the colour computed from its id.
    c.execute("UPDATE projects SET name=?2, color=?3 WHERE id=?1 AND scope='team'", id, name,
              color.empty() ? existing->color : color);
    return Outcome(true);
  });
  if (!written.ok()) return std::move(written).take_error();
  if (!written.value()) return std::optional<ProjectRow>();
  return get_project(db, id);
}

}  // namespace vorda::taskstore
