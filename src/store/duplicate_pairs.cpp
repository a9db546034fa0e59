#include "store/duplicate_pairs.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "rules/embedding_blob.h"
#include "store/notes.h"
#include "store/search_tables.h"
#include "util/log.h"

namespace vorda::store {

namespace {

// How long a write of the pairs waits for another writer before it gives up.
constexpr int kPairWriteWaitMs = 100;
// Changes in the log above which an open keeps each note's last change alone.
constexpr std::int64_t kMostLoggedChanges = 50000;

// The note_id of a change may be NULL: notes takes a NULL id (a text key), and the log must
// never refuse a write of notes.
constexpr const char* kTrackingTables =
    "CREATE TABLE IF NOT EXISTS note_duplicate_changes (\n"
    "  seq INTEGER PRIMARY KEY,\n"
    "  note_id TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS note_duplicate_pairs (\n"
    "  first TEXT NOT NULL,\n"
    "  second TEXT NOT NULL,\n"
    "  joins INTEGER NOT NULL,\n"
    "  PRIMARY KEY (first, second)\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS idx_note_duplicate_pairs_second ON note_duplicate_pairs(second);\n"
    "CREATE TABLE IF NOT EXISTS note_duplicate_state (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  epoch INTEGER NOT NULL,\n"
    "  rules TEXT NOT NULL,\n"
    "  through INTEGER\n"
    ");";

// A change's number is one past the highest in the log (no AUTOINCREMENT): the log is only ever
// cut below the last change the pairs take in, so the numbers keep growing.
constexpr const char* kTrackingTriggers =
    "CREATE TRIGGER IF NOT EXISTS note_duplicate_insert AFTER INSERT ON notes BEGIN\n"
    "  INSERT INTO note_duplicate_changes (note_id) VALUES (NEW.id);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_duplicate_update AFTER UPDATE OF id, title, embedding ON notes\n"
    "WHEN OLD.id IS NOT NEW.id OR OLD.title IS NOT NEW.title OR OLD.embedding IS NOT NEW.embedding BEGIN\n"
    "  INSERT INTO note_duplicate_changes (note_id) VALUES (NEW.id);\n"
    "  INSERT INTO note_duplicate_changes (note_id) SELECT OLD.id WHERE OLD.id IS NOT NEW.id;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS note_duplicate_delete AFTER DELETE ON notes BEGIN\n"
    "  INSERT INTO note_duplicate_changes (note_id) VALUES (OLD.id);\n"
    "END;";

constexpr const char* kTrackingTableNames[] = {"note_duplicate_changes", "note_duplicate_pairs",
                                               "note_duplicate_state"};
constexpr const char* kTrackingTriggerNames[] = {"note_duplicate_insert", "note_duplicate_update",
                                                 "note_duplicate_delete"};

bool tracking_kept(Conn& c) {
  return schema_holds(c, kTrackingTableNames, kTrackingTriggerNames) &&
         c.query_int("SELECT count(*) FROM note_duplicate_state WHERE id=1") == 1;
}

const std::string& source_query() {
  // Never destroyed, as the texts of every statement the background pass runs: the pass may
  // still be reading while the process ends.
  static const std::string* const sql =
      new std::string(fmt::format("SELECT id, embedding, title FROM notes WHERE {}", kListedNoteId));
  return *sql;
}

// The rows of source_query, read as the note list reads its rows (store/db.h).
Stmt source_statement(Conn& c, const std::string& sql) {
  Stmt st = c.prepare(sql);
  st.read_listed(0);
  return st;
}

// A row of source_query into `s`, whose vector's room is used again; false for a note whose
// id does not read (the note list leaves it out too).
bool read_source(const Row& r, DuplicateSource& s) {
  if (!r.id_readable()) return false;
  s.id = r.text(0);
  s.title = r.text(2);
  if (s.title.empty()) s.title = kUntitledNote;
  std::vector<float> room = s.vector ? std::move(*s.vector) : std::vector<float>();
  s.vector.reset();
  if (const auto bytes = r.blob_bytes(1); bytes && rules::embedding_from_blob(*bytes, room)) s.vector = std::move(room);
  return true;
}

DuplicatePairState read_state(Conn& c) {
  return c.query_row("SELECT epoch, rules, through FROM note_duplicate_state WHERE id=1", [](const Row& r) {
    return DuplicatePairState{r.int64(0), r.text(1), r.opt_int64(2)};
  });
}

void insert_pairs(Conn& c, const std::vector<DuplicatePairRow>& pairs) {
  for (const auto& p : pairs)
    c.execute("INSERT OR REPLACE INTO note_duplicate_pairs (first, second, joins) VALUES (?1, ?2, ?3)", p.first,
              p.second, static_cast<std::int64_t>(p.joins));
}

}  // namespace

Result<DuplicateSnapshot> read_duplicate_snapshot(Db& db, const std::string& rules,
                                                  const std::function<void(const DuplicatePairState&, DuplicateSource&)>& each) {
  return db.run([&](Conn& c) -> Result<DuplicateSnapshot> {
    // A deferred transaction: it reads one state of the file and keeps no writer waiting.
    ReadView view(c);
    DuplicateSnapshot out;
    out.state = read_state(c);
    out.last_change = c.query_int("SELECT coalesce(max(seq), 0) FROM note_duplicate_changes");
    {
      Stmt st = source_statement(c, source_query());
      DuplicateSource s;
      while (st.step()) {
        if (read_source(st.row(), s)) each(out.state, s);
      }
    }
    if (out.state.through && out.state.rules == rules) {
      out.pairs = c.query_all("SELECT first, second, joins FROM note_duplicate_pairs", [](const Row& r) {
        return DuplicatePairRow{r.text(0), r.text(1), static_cast<int>(r.int64(2))};
      });
    }
    return out;
  });
}

Result<std::vector<DuplicateSource>> read_duplicate_sources(Db& db, const std::vector<std::string>& ids) {
  return db.run([&](Conn& c) -> Result<std::vector<DuplicateSource>> {
    static const std::string& one = *new std::string(source_query() + " AND id=?1");
    std::vector<DuplicateSource> out;
    for (const auto& id : ids) {
      Stmt st = source_statement(c, one);
      st.bind(1, id);
      if (DuplicateSource s; st.step() && read_source(st.row(), s)) out.push_back(std::move(s));
    }
    return out;
  });
}

Result<DuplicatePairState> read_duplicate_pair_state(Db& db) {
  return db.run([&](Conn& c) -> Result<DuplicatePairState> { return read_state(c); });
}

Result<NoteChanges> read_note_changes(Db& db, std::int64_t after) {
  return db.run([&](Conn& c) -> Result<NoteChanges> {
    NoteChanges out;
    out.last = after;
    std::unordered_set<std::string> seen;
    Stmt st = c.prepare("SELECT seq, note_id FROM note_duplicate_changes WHERE seq > ?1 ORDER BY seq");
    st.bind(1, after);
    while (st.step()) {
      const Row r = st.row();
      out.last = std::max(out.last, r.int64(0));
      auto id = r.try_text(1);
      if (id && seen.insert(*id).second) out.ids.push_back(std::move(*id));
    }
    return out;
  });
}

Result<bool> write_duplicate_pairs(Db& db, const DuplicatePairWrite& write,
                                   const std::function<std::vector<DuplicatePairRow>()>& every_pair) {
  return db.run([&](Conn& c) -> Result<bool> {
    // The write waits only a moment for another writer: the pairs in the caller's memory are
    // right either way, and the signals list must not wait behind a long transaction of
    // another process.
    struct Patience {
      Conn& c;
      const int before;
      ~Patience() { c.set_lock_wait(before); }
    } patience{c, c.lock_wait()};
    c.set_lock_wait(kPairWriteWaitMs);
    return c.transaction([&](Conn& t) -> Result<bool> {
      const DuplicatePairState stored = read_state(t);
      if (stored.epoch != write.base.epoch) return false;
      if (stored == write.base && write.base.through && write.base.rules == write.rules) {
        for (const auto& id : write.changed)
          t.execute("DELETE FROM note_duplicate_pairs WHERE first=?1 OR second=?1", id);
        insert_pairs(t, write.changed_pairs);
      } else if (!stored.through || stored.rules != write.rules || *stored.through < write.through) {
        t.execute("DELETE FROM note_duplicate_pairs");
        insert_pairs(t, every_pair());
      } else {
        return false;
      }
      t.execute("UPDATE note_duplicate_state SET rules=?1, through=?2 WHERE id=1", write.rules, write.through);
      t.execute(
          "DELETE FROM note_duplicate_changes WHERE seq < ?1 AND seq < (SELECT max(seq) FROM note_duplicate_changes)",
          write.through);
      return true;
    });
  });
}

Status sync_duplicate_tracking(Conn& c) {
  try {
    if (tracking_kept(c)) {
      // A log that no signals list has read for long (notes written by the MCP server alone,
      // say) keeps only each note's last change: a reader after any earlier change of the
      // note still finds one after it.
      if (c.query_int("SELECT count(*) FROM note_duplicate_changes") > kMostLoggedChanges) {
        c.execute(
            "DELETE FROM note_duplicate_changes WHERE seq NOT IN\n"
            "  (SELECT max(seq) FROM note_duplicate_changes GROUP BY note_id)");
      }
      return {};
    }
    if (!notes_have(c, {"id", "title", "embedding"})) {
      log::get("store")->warn("the duplicate pairs' tracking was not set up: the notes table lacks a column it needs");
      return {};
    }
    Status st = c.transaction([&](Conn& t) -> Status {
      if (tracking_kept(t)) return {};  // another process did it meanwhile
      t.execute_batch(kTrackingTables);
      for (const char* name : kTrackingTriggerNames) t.execute(std::string("DROP TRIGGER IF EXISTS ") + name);
      t.execute_batch(kTrackingTriggers);
      t.execute("DELETE FROM note_duplicate_pairs");
      t.execute("DELETE FROM note_duplicate_changes");
      t.execute(
          "INSERT INTO note_duplicate_state (id, epoch, rules, through) VALUES (1, 1, '', NULL)\n"
          "ON CONFLICT(id) DO UPDATE SET epoch=epoch+1, rules='', through=NULL");
      return {};
    });
    if (!st.ok()) log::get("store")->warn("the duplicate pairs' tracking could not be set up: {}", st.error());
    return {};
  } catch (const StoreError& e) {
    log::get("store")->warn("the duplicate pairs' tracking could not be set up: {}", e.text());
    return {};
  }
}

}  // namespace vorda::store
