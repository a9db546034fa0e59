#include "store/search_tables.h"

#include <initializer_list>
#include <iterator>
#include <string>

#include "util/log.h"

namespace vorda::store {

namespace {

// ---------------------------------------------------------------------------- change sequence

// A note whose row another one replaces (INSERT OR REPLACE, UPDATE OR REPLACE onto its id)
// is removed without a delete trigger: the rowid holding the id is written before. An upsert
// writes the note it then updates once more, which only reads that note again.
constexpr const char* kNoteVectorChanges =
    "CREATE TABLE IF NOT EXISTS note_vector_changes (\n"
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  note_rowid INTEGER NOT NULL\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_insert AFTER INSERT ON notes BEGIN\n"
    "  INSERT INTO note_vector_changes (note_rowid) VALUES (NEW.rowid);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_replace BEFORE INSERT ON notes BEGIN\n"
    "  INSERT INTO note_vector_changes (note_rowid) SELECT rowid FROM notes WHERE id = NEW.id;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_rename BEFORE UPDATE OF id ON notes BEGIN\n"
    "  INSERT INTO note_vector_changes (note_rowid)\n"
    "  SELECT rowid FROM notes WHERE id = NEW.id AND rowid IS NOT OLD.rowid;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_update AFTER UPDATE ON notes\n"
    "WHEN OLD.rowid IS NOT NEW.rowid OR OLD.id IS NOT NEW.id OR OLD.status IS NOT NEW.status\n"
    "  OR OLD.trashed IS NOT NEW.trashed OR OLD.embedding IS NOT NEW.embedding BEGIN\n"
    "  INSERT INTO note_vector_changes (note_rowid) VALUES (OLD.rowid);\n"
    "  INSERT INTO note_vector_changes (note_rowid) SELECT NEW.rowid WHERE NEW.rowid IS NOT OLD.rowid;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_delete AFTER DELETE ON notes BEGIN\n"
    "  INSERT INTO note_vector_changes (note_rowid) VALUES (OLD.rowid);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_vector_changes_prune AFTER INSERT ON note_vector_changes\n"
    "WHEN NEW.seq % 1024 = 0 BEGIN\n"
    "  DELETE FROM note_vector_changes WHERE seq <= NEW.seq - 8192;\n"
    "END;";

constexpr const char* kNoteVectorChangeTriggers[] = {"note_vector_changes_insert", "note_vector_changes_replace",
                                                     "note_vector_changes_rename", "note_vector_changes_update",
                                                     "note_vector_changes_delete"};

// Whether `table` and every one of `triggers` on notes are in the schema.
template <std::size_t N>
bool kept_with_triggers(Conn& c, const char* table, const char* const (&triggers)[N]) {
  std::string names;
  for (const char* name : triggers) names += std::string(names.empty() ? "'" : ",'") + name + "'";
  const auto kept = c.query_int(
      "SELECT count(*) FROM sqlite_schema WHERE (type='table' AND name=?1) OR\n"
      "  (type='trigger' AND tbl_name='notes' AND name IN (" + names + "))",
      table);
  return kept == 1 + static_cast<std::int64_t>(N);
}

// Whether notes has every one of `columns`: a trigger that names a column the table lacks (a
// table of another version) would fail every write of the table.
bool notes_have(Conn& c, std::initializer_list<const char*> columns) {
  std::string names;
  for (const char* name : columns) names += std::string(names.empty() ? "'" : ",'") + name + "'";
  return c.query_int("SELECT count(*) FROM pragma_table_info('notes') WHERE name IN (" + names + ")") ==
         static_cast<std::int64_t>(columns.size());
}

}  // namespace

bool note_vector_changes_kept(Conn& c) {
  return kept_with_triggers(c, kNoteVectorChangesTable, kNoteVectorChangeTriggers);
}

Status sync_search_tables(Conn& c) {
  // It may not fail the open: without it the searches read everything as before.
  auto warn = [](const char* what, const std::string& why) { log::get("store")->warn("{}: {}", what, why); };
  constexpr const char* kLacking = "the notes table lacks a column it needs";
  try {
    if (notes_have(c, {"id", "status", "trashed", "embedding"}))
      c.execute_batch(kNoteVectorChanges);
    else
      warn("the note change sequence was not made", kLacking);
  } catch (const StoreError& e) {
    warn("the note change sequence could not be made", e.text());
  }
  return {};
}

}  // namespace vorda::store
