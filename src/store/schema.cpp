#include "store/schema.h"

#include <algorithm>
#include <iterator>

#include "store/duplicate_pairs.h"
#include "store/hear_log.h"
#include "store/search_tables.h"
#include "util/log.h"

namespace vorda::store {

namespace {

const char* const kSettingsTable =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");";

// The columns of notes in the order a file made now stores them: the short columns that
// lists, filters and joins read first, then the summary and the task list, and the bulky
// ones (transcript, mind map, chat, vector) last. SQLite reads a row's columns from its
// start and keeps what does not fit a page in overflow pages, so a list never walks those.
// Every statement names its columns, so the order changes nothing a reader sees.
struct NotesColumn {
  const char* name;
  const char* definition;
};
constexpr NotesColumn kNotesLayout[] = {
    {"id", "TEXT PRIMARY KEY"},
    {"title", "TEXT NOT NULL DEFAULT ''"},
    {"created_at", "TEXT NOT NULL"},
    {"status", "TEXT NOT NULL"},
    {"status_message", "TEXT NOT NULL DEFAULT ''"},
    {"duration_secs", "INTEGER NOT NULL DEFAULT 0"},
    {"category", "TEXT NOT NULL DEFAULT ''"},
    {"session_id", "TEXT NOT NULL DEFAULT ''"},
    {"pinned", "INTEGER NOT NULL DEFAULT 0"},
    {"trashed", "INTEGER NOT NULL DEFAULT 0"},
    {"tags_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"mind_map_confidence", "INTEGER NOT NULL DEFAULT 0"},
    {"mindmap_refine_attempts", "INTEGER NOT NULL DEFAULT 0"},
    {"project_id", "TEXT NOT NULL DEFAULT ''"},
    {"lens", "TEXT NOT NULL DEFAULT ''"},
    {"kelpwise_note_id", "TEXT NOT NULL DEFAULT ''"},
    {"audio_path", "TEXT NOT NULL DEFAULT ''"},
    {"calendar_json", "TEXT NOT NULL DEFAULT ''"},
    {"summary", "TEXT NOT NULL DEFAULT ''"},
    {"action_items_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"mind_map_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"chat_json", "TEXT NOT NULL DEFAULT '[]'"},
    {"transcript", "TEXT NOT NULL DEFAULT ''"},
    {"embedding", "BLOB"},
};

std::string notes_table_statement(const char* table) {
  std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + table + " (\n";
  for (std::size_t i = 0; i < std::size(kNotesLayout); ++i) {
    sql += std::string("  ") + kNotesLayout[i].name + " " + kNotesLayout[i].definition;
    sql += i + 1 < std::size(kNotesLayout) ? ",\n" : "\n";
  }
  return sql + ")";
}

}  // namespace

// The connection reads its file through read calls into SQLite's own small page cache (its
// default 2 MB), not a memory map: a map made a process's first pass over a large library's
// task lists several times slower (each page touched maps the 64 KB around it, and those count
// as the process's memory: on 100,000 notes one task board mapped 1.1 GB of a 1.3 GB file),
// and a larger cache only cost its own memory and the time to fill it. Measured on 100,000
// notes, a first pass over note_heads took 640 ms mapped and 130 ms read.
// The busy timeout (15 s) is the connection's own lock wait (Conn::set_lock_wait), which ends
// early for work called off; a PRAGMA busy_timeout would put SQLite's own wait in its place,
// which does not, for the rest of the script.
const std::string& base_schema_batch() {
  static const std::string batch = std::string() +
                                   "PRAGMA journal_mode=WAL;\n"
                                   "PRAGMA mmap_size=0;\n" +
                                   notes_table_statement("notes") + ";\n" +
                                   "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(\n"
                                   "  note_id UNINDEXED,\n"
                                   "  title,\n"
                                   "  transcript,\n"
                                   "  summary\n"
                                   ");\n"
                                   "CREATE TABLE IF NOT EXISTS sessions (\n"
                                   "  id TEXT PRIMARY KEY,\n"
                                   "  started_at TEXT NOT NULL,\n"
                                   "  ended_at TEXT,\n"
                                   "  status TEXT NOT NULL,\n"
                                   "  title TEXT NOT NULL DEFAULT 'Live session',\n"
                                   "  live_transcript TEXT NOT NULL DEFAULT '',\n"
                                   "  summary TEXT NOT NULL DEFAULT '',\n"
                                   "  categories_json TEXT NOT NULL DEFAULT '[]',\n"
                                   "  action_items_json TEXT NOT NULL DEFAULT '[]',\n"
                                   "  mind_map_json TEXT NOT NULL DEFAULT '[]',\n"
                                   "  last_organized_at TEXT,\n"
                                   "  transcript_chars_organized INTEGER NOT NULL DEFAULT 0,\n"
                                   "  duration_secs INTEGER NOT NULL DEFAULT 0\n"
                                   ");\n"
                                   "CREATE TABLE IF NOT EXISTS chunks (\n"
                                   "  id TEXT PRIMARY KEY,\n"
                                   "  session_id TEXT NOT NULL,\n"
                                   "  seq INTEGER NOT NULL,\n"
                                   "  audio_path TEXT NOT NULL,\n"
                                   "  status TEXT NOT NULL,\n"
                                   "  transcript TEXT NOT NULL DEFAULT '',\n"
                                   "  created_at TEXT NOT NULL,\n"
                                   "  error TEXT NOT NULL DEFAULT ''\n"
                                   ");\n"
                                   "CREATE INDEX IF NOT EXISTS idx_chunks_status ON chunks(status, created_at);\n"
                                   "CREATE INDEX IF NOT EXISTS idx_chunks_session ON chunks(session_id, seq);\n" +
                                   kSettingsTable +
                                   "\n"
                                   "CREATE TABLE IF NOT EXISTS note_links (\n"
                                   "  src_note TEXT NOT NULL,\n"
                                   "  dst_note TEXT NOT NULL,\n"
                                   "  label TEXT NOT NULL DEFAULT 'related',\n"
                                   "  strength REAL NOT NULL DEFAULT 0.5,\n"
                                   "  created_at TEXT NOT NULL,\n"
                                   "  UNIQUE(src_note, dst_note, label)\n"
                                   ");\n"
                                   "CREATE TABLE IF NOT EXISTS brains (\n"
                                   "  id TEXT PRIMARY KEY,\n"
                                   "  name TEXT NOT NULL,\n"
                                   "  kind TEXT NOT NULL,\n"
                                   "  source TEXT NOT NULL DEFAULT '',\n"
                                   "  status TEXT NOT NULL DEFAULT 'indexing',\n"
                                   "  status_message TEXT NOT NULL DEFAULT '',\n"
                                   "  node_count INTEGER NOT NULL DEFAULT 0,\n"
                                   "  created_at TEXT NOT NULL\n"
                                   ");\n"
                                   "CREATE TABLE IF NOT EXISTS brain_nodes (\n"
                                   "  brain_id TEXT NOT NULL,\n"
                                   "  id TEXT NOT NULL,\n"
                                   "  label TEXT NOT NULL DEFAULT '',\n"
                                   "  kind TEXT NOT NULL DEFAULT '',\n"
                                   "  ref_id TEXT NOT NULL DEFAULT '',\n"
                                   "  summary TEXT NOT NULL DEFAULT '',\n"
                                   "  tags_json TEXT NOT NULL DEFAULT '[]',\n"
                                   "  grp TEXT NOT NULL DEFAULT '',\n"
                                   "  confidence INTEGER,\n"
                                   "  embedding BLOB,\n"
                                   "  PRIMARY KEY (brain_id, id)\n"
                                   ");\n"
                                   "CREATE TABLE IF NOT EXISTS brain_links (\n"
                                   "  brain_id TEXT NOT NULL,\n"
                                   "  src TEXT NOT NULL,\n"
                                   "  dst TEXT NOT NULL,\n"
                                   "  label TEXT NOT NULL DEFAULT '',\n"
                                   "  strength REAL NOT NULL DEFAULT 0.5,\n"
                                   "  UNIQUE (brain_id, src, dst, label)\n"
                                   ");\n";
  return batch;
}

const std::vector<std::string>& upgrade_steps() {
  static const std::vector<std::string> steps = {
      "ALTER TABLE notes ADD COLUMN category TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE notes ADD COLUMN session_id TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE notes ADD COLUMN trashed INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE notes ADD COLUMN tags_json TEXT NOT NULL DEFAULT '[]'",
      "ALTER TABLE notes ADD COLUMN mind_map_confidence INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE notes ADD COLUMN mindmap_refine_attempts INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE notes ADD COLUMN project_id TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE notes ADD COLUMN chat_json TEXT NOT NULL DEFAULT '[]'",
      "ALTER TABLE notes ADD COLUMN lens TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE notes ADD COLUMN calendar_json TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE notes ADD COLUMN kelpwise_note_id TEXT NOT NULL DEFAULT ''",
      "CREATE INDEX IF NOT EXISTS idx_notes_lens ON notes(lens)",
      "CREATE TABLE IF NOT EXISTS dismissed_signals (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  dismissed_at TEXT NOT NULL DEFAULT ''\n"
      ");",
      "CREATE TABLE IF NOT EXISTS action_status_changed (\n"
      "  note_id TEXT NOT NULL,\n"
      "  text_norm TEXT NOT NULL,\n"
      "  status TEXT NOT NULL DEFAULT '',\n"
      "  changed_at TEXT NOT NULL DEFAULT '',\n"
      "  PRIMARY KEY (note_id, text_norm)\n"
      ");",
      "CREATE TABLE IF NOT EXISTS tags (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  name TEXT NOT NULL,\n"
      "  aliases_json TEXT NOT NULL DEFAULT '[]',\n"
      "  embedding BLOB,\n"
      "  created_at TEXT NOT NULL DEFAULT ''\n"
      ");",
      // A project's notes, and whether each is trashed: the project list counts the untrashed
      // notes of every project from this index alone, without reading the notes' rows (which
      // on a large library read nearly the whole file). It replaces an index of project_id alone.
      "CREATE INDEX IF NOT EXISTS idx_notes_project_trashed ON notes(project_id, trashed)",
      "DROP INDEX IF EXISTS idx_notes_project",
      "CREATE TABLE IF NOT EXISTS projects (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  name TEXT NOT NULL,\n"
      "  aliases_json TEXT NOT NULL DEFAULT '[]',\n"
      "  color TEXT NOT NULL DEFAULT '',\n"
      "  brain_id TEXT NOT NULL DEFAULT '',\n"
      "  created_at TEXT NOT NULL DEFAULT '',\n"
      "  scope TEXT NOT NULL DEFAULT 'mine'\n"
      ");",
      "ALTER TABLE projects ADD COLUMN scope TEXT NOT NULL DEFAULT 'mine'",
      "ALTER TABLE sessions ADD COLUMN scratch_pad TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN calendar_json TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE chunks ADD COLUMN system_audio_path TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE chunks ADD COLUMN transcript_you TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE chunks ADD COLUMN transcript_them TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN transcribe_engine TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN windows_transcript TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN whisper_transcript TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN whisper_you TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN whisper_them TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN organize_error TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE sessions ADD COLUMN organize_fails INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE sessions ADD COLUMN organize_gave_up INTEGER NOT NULL DEFAULT 0",
      "ALTER TABLE chunks ADD COLUMN kind TEXT NOT NULL DEFAULT ''",
      "CREATE TABLE IF NOT EXISTS hear_log (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  created_at TEXT NOT NULL,\n"
      "  text TEXT NOT NULL\n"
      ");\n"
      "CREATE INDEX IF NOT EXISTS idx_hear_log_created ON hear_log(created_at);",
      "CREATE TABLE IF NOT EXISTS dismissed_actions (\n"
      "  note_id TEXT NOT NULL,\n"
      "  text_norm TEXT NOT NULL,\n"
      "  dismissed_at TEXT NOT NULL DEFAULT '',\n"
      "  PRIMARY KEY (note_id, text_norm)\n"
      ");",
      kSettingsTable,
      "CREATE TABLE IF NOT EXISTS dictation_history (\n"
      "  id TEXT PRIMARY KEY,\n"
      "  typed TEXT NOT NULL DEFAULT '',\n"
      "  heard TEXT NOT NULL DEFAULT '',\n"
      "  app TEXT NOT NULL DEFAULT '',\n"
      "  created_at TEXT NOT NULL\n"
      ");\n"
      "DROP INDEX IF EXISTS idx_dictation_history_created;",
      // The notes in the order of the note list (pinned first, newest first, then as stored)
      // and newest first, so that the readers of the first N notes read N rows. Neither
      // starts with a column that filters compare (trashed, status): a query that only
      // filters keeps reading the table in its stored order.
      "CREATE INDEX IF NOT EXISTS idx_notes_newest ON notes(pinned DESC, created_at DESC)",
      "CREATE INDEX IF NOT EXISTS idx_notes_created ON notes(created_at DESC)",
      // The links that end at a note, for one note's links and for moving a note's links
      // (those that start at it are found through the table's unique key).
      "CREATE INDEX IF NOT EXISTS idx_note_links_dst ON note_links(dst_note)",
      // The untrashed digest notes alone: the clean-up below reads this (normally empty)
      // index instead of every note.
      "CREATE INDEX IF NOT EXISTS idx_notes_live_digest ON notes(trashed)\n"
      "WHERE id LIKE '%::live-digest' AND trashed=0",
      // Digest notes of live sessions are not kept as notes: every open moves any that
      // an older version left behind to the trash.
      "UPDATE notes SET trashed=1, status_message='Auto-trashed live digest'\n"
      "WHERE id LIKE '%::live-digest' AND trashed=0",
      // Where each note's full-text row is: the mirror's note id column has no index.
      "CREATE TABLE IF NOT EXISTS note_fts_rows (\n"
      "  fts_rowid INTEGER PRIMARY KEY,\n"
      "  note_id TEXT NOT NULL UNIQUE\n"
      ");",
      // Clips taken from the phone mailbox, by the service's id, so a clip offered again
      // after a lost acknowledgement is not filed twice.
      "CREATE TABLE IF NOT EXISTS phone_filed_clips (\n"
      "  clip_id TEXT PRIMARY KEY,\n"
      "  chunk_id TEXT NOT NULL,\n"
      "  filed_at INTEGER NOT NULL,\n"
      "  status TEXT NOT NULL DEFAULT 'filed',\n"
      "  reason TEXT NOT NULL DEFAULT '',\n"
      "  kept_path TEXT NOT NULL DEFAULT ''\n"
      ");",
      // A clip whose content can never file is kept aside and recorded as 'rejected', with
      // why and the file that holds what it brought.
      "ALTER TABLE phone_filed_clips ADD COLUMN status TEXT NOT NULL DEFAULT 'filed'",
      "ALTER TABLE phone_filed_clips ADD COLUMN reason TEXT NOT NULL DEFAULT ''",
      "ALTER TABLE phone_filed_clips ADD COLUMN kept_path TEXT NOT NULL DEFAULT ''",
  };
  return steps;
}

namespace {

bool harmless_upgrade_failure(const std::string& text) {
  return text.find("duplicate column name") != std::string::npos || text.find("already exists") != std::string::npos;
}

// A mirror written without note_fts_rows (a file from before it, an older version, which
// writes a note's row anew at a rowid above all others) ends at another highest rowid than
// the one note_fts_rows names. Both maxima come from the tables' keys: the check costs the
// same at any size.
bool fts_rows_in_step(Conn& c) {
  return c.query_row("SELECT (SELECT max(rowid) FROM notes_fts) IS (SELECT max(fts_rowid) FROM note_fts_rows)",
                     [](const Row& r) { return r.int64(0) != 0; });
}

// What the task board and the graph read of every note, kept beside the notes table: a note
// row holds its transcript and vector too, and a scan of all notes would walk every one of
// them (a page or more per note), where these rows take a few notes per page. Triggers on
// notes write each row in the same statement as the note's own, so every reader sees the
// note's values. A note is found by its rowid in notes.
constexpr const char* kNoteHeadsTable =
    "CREATE TABLE IF NOT EXISTS note_heads (\n"
    "  note_rowid INTEGER PRIMARY KEY,\n"
    "  id TEXT, created_at TEXT, status TEXT, trashed INTEGER, title TEXT, project_id TEXT,\n"
    "  action_items_json TEXT\n"
    ");";

// Notes by id with what joins and the graph's titles read of them: those read this index alone.
constexpr const char* kNoteHeadsIndex =
    "CREATE INDEX IF NOT EXISTS idx_note_heads_id ON note_heads(id, status, trashed, title)";

// The columns of note_heads after note_rowid, which are notes' own of the same names and
// types (without their constraints: a copy never refuses what notes took), so each holds
// exactly the value notes holds and compares as it does.
constexpr const char* kNoteHeadColumns = "id, created_at, status, trashed, title, project_id, action_items_json";

constexpr const char* kNoteHeadTriggers[] = {"note_heads_insert", "note_heads_update", "note_heads_delete"};

std::string note_head_triggers() {
  const std::string columns = kNoteHeadColumns;
  std::string values;
  for (std::size_t at = 0; at < columns.size();) {
    const std::size_t comma = std::min(columns.find(", ", at), columns.size());
    values += ", NEW." + columns.substr(at, comma - at);
    at = comma + 2;
  }
  // Each trigger removes the copies it replaces and writes the new one: the copy of the
  // note's row, and a copy of the same id (a note that took the place of another of its id,
  // by INSERT OR REPLACE or UPDATE OR REPLACE, removed that one without a delete trigger).
  // Not INSERT OR REPLACE: the conflict clause of the statement that fires a trigger (an
  // upsert's, say) overrides the trigger's own.
  const std::string write = "  INSERT INTO note_heads (note_rowid, " + columns + ")\n"
                            "  VALUES (NEW.rowid" + values + ");\n";
  return "CREATE TRIGGER IF NOT EXISTS note_heads_insert AFTER INSERT ON notes BEGIN\n"
         "  DELETE FROM note_heads WHERE note_rowid = NEW.rowid OR id = NEW.id;\n" + write +
         "END;\n"
         "CREATE TRIGGER IF NOT EXISTS note_heads_update AFTER UPDATE OF " + columns + " ON notes BEGIN\n" +
         "  DELETE FROM note_heads WHERE note_rowid IN (OLD.rowid, NEW.rowid) OR id = NEW.id;\n" + write +
         "END;\n"
         "CREATE TRIGGER IF NOT EXISTS note_heads_delete AFTER DELETE ON notes BEGIN\n"
         "  DELETE FROM note_heads WHERE note_rowid = OLD.rowid;\n"
         "END;";
}

bool note_heads_kept(Conn& c) {
  const auto kept = c.query_int(
      "SELECT count(*) FROM sqlite_schema WHERE (type='table' AND name='note_heads') OR\n"
      "  (type='trigger' AND tbl_name='notes' AND name IN ('note_heads_insert','note_heads_update','note_heads_delete'))");
  return kept == 1 + static_cast<std::int64_t>(std::size(kNoteHeadTriggers));
}

}  // namespace

Status sync_note_heads(Conn& c) {
  try {
    if (note_heads_kept(c)) {
      c.execute(kNoteHeadsIndex);
      return {};
    }
    std::int64_t rows = 0;
    Status st = c.transaction([&](Conn& t) -> Status {
      if (note_heads_kept(t)) return {};  // another process did it meanwhile
      t.execute_batch(kNoteHeadsTable);
      for (const char* name : kNoteHeadTriggers) t.execute(std::string("DROP TRIGGER IF EXISTS ") + name);
      t.execute("DELETE FROM note_heads");
      t.execute(std::string("INSERT INTO note_heads (note_rowid, ") + kNoteHeadColumns + ")\nSELECT rowid, " +
                kNoteHeadColumns + " FROM notes");
      rows = t.changes();
      t.execute_batch(note_head_triggers());
      t.execute(kNoteHeadsIndex);
      return {};
    });
    if (!st.ok()) {
      log::get("store")->warn("the note heads could not be written: {}", st.error());
      return {};
    }
    if (rows > 0) log::get("store")->info("note heads written anew: {} note(s)", rows);
    return {};
  } catch (const StoreError& e) {
    // A notes table without one of the columns (a file of another version): nothing is
    // written, no trigger made, and the next open tries again; the readers of the task
    // board and the graph then fail with their own message.
    log::get("store")->warn("the note heads could not be written: {}", e.text());
    return {};
  }
}

Status sync_note_fts_rows(Conn& c) {
  try {
    if (fts_rows_in_step(c)) return {};
    std::int64_t rows = 0;
    Status st = c.transaction([&](Conn& t) -> Status {
      // Another process may have brought it in step meanwhile.
      if (fts_rows_in_step(t)) return {};
      t.execute("DELETE FROM note_fts_rows");
      // A note has one mirror row: of several, the newest stays; rows of no note go.
      t.execute(
          "DELETE FROM notes_fts WHERE note_id IS NULL OR rowid NOT IN\n"
          "  (SELECT max(rowid) FROM notes_fts WHERE note_id IS NOT NULL GROUP BY note_id)");
      t.execute("INSERT INTO note_fts_rows (fts_rowid, note_id) SELECT rowid, note_id FROM notes_fts");
      rows = t.query_int("SELECT count(*) FROM note_fts_rows");
      return {};
    });
    if (!st.ok()) return st;
    if (rows > 0) log::get("store")->info("full-text row index rebuilt: {} row(s)", rows);
    return {};
  } catch (const StoreError& e) {
    return err(e.text());
  }
}


Status relay_out_notes(Conn& c) {
  auto layout = [&] {
    return c.query_all("SELECT name FROM pragma_table_info('notes') ORDER BY cid",
                       [](const Row& r) { return r.text(0); });
  };
  auto in_layout = [](const std::vector<std::string>& columns) {
    if (columns.size() != std::size(kNotesLayout)) return false;
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i] != kNotesLayout[i].name) return false;
    return true;
  };
  try {
    if (in_layout(layout())) return {};
    std::int64_t rows = 0;
    bool unknown = false;
    Status st = c.transaction([&](Conn& t) -> Status {
      const auto columns = layout();  // another process may have done it meanwhile
      if (in_layout(columns)) return {};
      std::string names;
      for (const auto& name : columns) {
        if (std::none_of(std::begin(kNotesLayout), std::end(kNotesLayout),
                         [&](const NotesColumn& k) { return name == k.name; })) {
          unknown = true;  // a column of another version: the table stays as it is
          return {};
        }
        names += ", \"" + name + "\"";
      }
      t.execute("DROP TABLE IF EXISTS notes_relaid");
      t.execute_batch(notes_table_statement("notes_relaid"));
      t.execute("INSERT INTO notes_relaid (rowid" + names + ") SELECT rowid" + names + " FROM notes");
      rows = t.changes();
      t.execute("DROP TABLE notes");
      t.execute("ALTER TABLE notes_relaid RENAME TO notes");
      return {};
    });
    if (!st.ok()) {
      log::get("store")->warn("the notes table keeps its layout: {}", st.error());
      return {};
    }
    if (unknown) {
      log::get("store")->warn("the notes table has a column this version does not know; its layout is kept");
    } else if (rows > 0) {
      log::get("store")->info("notes table laid out anew: {} note(s)", rows);
    }
    return {};
  } catch (const StoreError& e) {
    // A value the new table refuses, or a busy file: the old layout serves as well, and the
    // next open tries again.
    log::get("store")->warn("the notes table keeps its layout: {}", e.text());
    return {};
  }
}

Status apply_schema(Conn& c) {
  try {
    c.execute_batch(base_schema_batch());
  } catch (const StoreError& e) {
    return err(e.text());
  }
  if (Status st = relay_out_notes(c); !st.ok()) return st;
  for (const auto& step : upgrade_steps()) {
    try {
      c.execute_batch(step);
    } catch (const StoreError& e) {
      if (!harmless_upgrade_failure(e.text())) return err(e.text());
    }
  }
  if (Status st = sync_note_fts_rows(c); !st.ok()) return st;
  if (Status st = sync_note_heads(c); !st.ok()) return st;
  if (Status st = sync_search_tables(c); !st.ok()) return st;
  return sync_duplicate_tracking(c);
}

Status prune_at_open(Conn& c) {
  prune_hear_log(c);
  return {};
}

}  // namespace vorda::store
