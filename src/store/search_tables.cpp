#include "store/search_tables.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "util/log.h"

namespace vorda::store {

namespace {

// Each note's id with its pinned and trashed flags: the word search orders and filters its
// hits by these alone, without reading each hit's wide row.
constexpr const char* kNoteIdIndex = "CREATE INDEX IF NOT EXISTS idx_notes_id_pinned ON notes(id, pinned, trashed)";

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

// ---------------------------------------------------------------------------- trigram index

// The five columns a substring search compares, as notes holds them.
#define VORDA_TRIGRAM_COLUMNS "title, summary, transcript, category, tags_json"

// Without positions (detail=none) the index is a tenth of its size with them and is written
// four times as fast (10,000 notes: 5 MB and 2 s against 44 MB and 8.6 s); it then answers
// which notes hold every trigram of a text, not where, and each candidate is checked again.
// Nothing ranks by it, so it keeps no column sizes either (columnsize=0).
constexpr const char* kTrigramTable =
    "CREATE VIRTUAL TABLE notes_trigram USING fts5(\n"
    "  " VORDA_TRIGRAM_COLUMNS ",\n"
    "  content='notes', content_rowid='rowid', tokenize='trigram', detail=none, columnsize=0\n"
    ")";

// An external-content index forgets a row only when told the values it was written with:
// the triggers pass the old row's, once per change (a row that moves to another rowid goes
// through the move trigger alone, whatever else changed). A note removed by a REPLACE (no
// delete trigger) leaves its entries behind under a rowid no note has: a candidate that the
// check drops.
#define VORDA_TRIGRAM_FORGET_OLD                                                     \
  "  INSERT INTO notes_trigram (notes_trigram, rowid, " VORDA_TRIGRAM_COLUMNS ")\n" \
  "  VALUES ('delete', OLD.rowid, OLD.title, OLD.summary, OLD.transcript, OLD.category, OLD.tags_json);\n"
#define VORDA_TRIGRAM_WRITE_NEW                                        \
  "  INSERT INTO notes_trigram (rowid, " VORDA_TRIGRAM_COLUMNS ")\n" \
  "  VALUES (NEW.rowid, NEW.title, NEW.summary, NEW.transcript, NEW.category, NEW.tags_json);\n"
constexpr const char* kTrigramTriggers =
    "CREATE TRIGGER notes_trigram_insert AFTER INSERT ON notes BEGIN\n" VORDA_TRIGRAM_WRITE_NEW
    "END;\n"
    "CREATE TRIGGER notes_trigram_update AFTER UPDATE OF " VORDA_TRIGRAM_COLUMNS " ON notes\n"
    "WHEN OLD.rowid IS NEW.rowid BEGIN\n" VORDA_TRIGRAM_FORGET_OLD VORDA_TRIGRAM_WRITE_NEW
    "END;\n"
    "CREATE TRIGGER notes_trigram_move AFTER UPDATE ON notes\n"
    "WHEN OLD.rowid IS NOT NEW.rowid BEGIN\n" VORDA_TRIGRAM_FORGET_OLD VORDA_TRIGRAM_WRITE_NEW
    "END;\n"
    "CREATE TRIGGER notes_trigram_delete AFTER DELETE ON notes BEGIN\n" VORDA_TRIGRAM_FORGET_OLD
    "END;";

#undef VORDA_TRIGRAM_WRITE_NEW
#undef VORDA_TRIGRAM_FORGET_OLD
#undef VORDA_TRIGRAM_COLUMNS

constexpr const char* kTrigramTriggerNames[] = {"notes_trigram_insert", "notes_trigram_update", "notes_trigram_move",
                                                "notes_trigram_delete"};

// The names as an SQL list of texts: 'a','b'.
template <class Names>
std::string quoted_list(const Names& names) {
  std::string out;
  for (const char* name : names) out += std::string(out.empty() ? "'" : ",'") + name + "'";
  return out;
}

Status sync_note_trigrams(Conn& c) {
  if (note_trigrams_kept(c)) return {};
  const auto start = std::chrono::steady_clock::now();
  std::int64_t notes = 0;
  Status st = c.transaction([&](Conn& t) -> Status {
    if (note_trigrams_kept(t)) return {};  // another process did it meanwhile
    for (const char* name : kTrigramTriggerNames) t.execute(std::string("DROP TRIGGER IF EXISTS ") + name);
    t.execute("DROP TABLE IF EXISTS notes_trigram");
    t.execute(kTrigramTable);
    t.execute("INSERT INTO notes_trigram (notes_trigram) VALUES ('rebuild')");
    t.execute_batch(kTrigramTriggers);
    notes = t.query_int("SELECT count(*) FROM notes");
    return {};
  });
  if (!st.ok()) return st;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (notes > 0) log::get("store")->info("substring index written anew: {} note(s) in {} ms", notes, ms.count());
  return {};
}

}  // namespace

bool notes_have(Conn& c, const std::vector<const char*>& columns) {
  return c.query_int("SELECT count(*) FROM pragma_table_info('notes') WHERE name IN (" + quoted_list(columns) + ")") ==
         static_cast<std::int64_t>(columns.size());
}

bool schema_holds(Conn& c, std::span<const char* const> tables, std::span<const char* const> note_triggers) {
  const auto kept = c.query_int("SELECT count(*) FROM sqlite_schema WHERE (type='table' AND name IN (" +
                                quoted_list(tables) + ")) OR\n  (type='trigger' AND tbl_name='notes' AND name IN (" +
                                quoted_list(note_triggers) + "))");
  return kept == static_cast<std::int64_t>(tables.size() + note_triggers.size());
}

bool note_vector_changes_kept(Conn& c) {
  const char* const tables[] = {kNoteVectorChangesTable};
  return schema_holds(c, tables, kNoteVectorChangeTriggers);
}

bool note_trigrams_kept(Conn& c) {
  const char* const tables[] = {kNoteTrigramTable};
  return schema_holds(c, tables, kTrigramTriggerNames);
}

bool note_id_index_kept(Conn& c) {
  return c.query_int("SELECT count(*) FROM sqlite_schema WHERE type='index' AND name='idx_notes_id_pinned'") == 1;
}

Status sync_search_tables(Conn& c) {
  // None may fail the open: without them the searches read everything as before.
  const struct {
    const char* what;
    std::vector<const char*> columns;  // of notes, which its triggers or index name
    std::function<Status()> make;
  } steps[] = {
      {"the notes' id index", {"id", "pinned", "trashed"}, [&]() -> Status {
         c.execute_batch(kNoteIdIndex);
         return {};
       }},
      {"the note change sequence", {"id", "status", "trashed", "embedding"}, [&]() -> Status {
         c.execute_batch(kNoteVectorChanges);
         return {};
       }},
      {"the substring index", {"title", "summary", "transcript", "category", "tags_json"},
       [&] { return sync_note_trigrams(c); }},
  };
  for (const auto& step : steps) {
    std::string failure;
    try {
      if (!notes_have(c, step.columns)) {
        failure = "the notes table lacks a column it needs";
      } else if (Status st = step.make(); !st.ok()) {
        failure = st.error();
      }
    } catch (const StoreError& e) {
      failure = e.text();
    }
    if (!failure.empty()) log::get("store")->warn("{} was not made: {}", step.what, failure);
  }
  return {};
}

}  // namespace vorda::store
