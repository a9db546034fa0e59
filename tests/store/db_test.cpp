/*
 * Exercises the SQLite store from opening and upgrading a file up to locking, reading and
 * cancelling. The helpers read the schema, a table's columns and the state of note_heads, and many
 * tests compare these before and after a file is closed and opened again, since open_db does the
 * upgrading. Plain sqlite3 connections build older files or play another program. Work goes to run
 * or transact as a callback that gets a Conn: a failing statement comes back as an error Result,
 * while a foreign exception passes through to the caller and leaves the handle poisoned.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <functional>

#include "store/schema.h"
#include "util/cancel.h"
#include "store/settings.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace {

using vorda::Result;
using vorda::Status;
using vorda::store::Conn;
using vorda::store::Row;
using vorda::testing::fresh_dir;
using vorda::testing::StoreTest;
namespace fs = std::filesystem;

// Indexes that SQLite makes itself for a PRIMARY KEY or UNIQUE have no SQL text and are left out
// by the IS NOT NULL test. The names come sorted, so expected lists must be sorted too.
std::vector<std::string> names_of(vorda::store::Db& db, const std::string& type) {
  auto r = db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all("SELECT name FROM sqlite_master WHERE type=?1 AND sql IS NOT NULL ORDER BY name",
                       [](const Row& row) { return row.text(0); }, type);
  });
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value_or({});
}

// One text for the whole schema, in rowid order, so that an object dropped and made again can show
// up as a change even if its SQL is the same. COALESCE is needed because joining a NULL sql would
// make the whole line NULL, which text() refuses.
std::string schema_dump(vorda::store::Db& db) {
  auto r = db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all("SELECT type || ' ' || name || ' ' || COALESCE(sql,'') FROM sqlite_master ORDER BY rowid",
                       [](const Row& row) { return row.text(0); });
  });
  EXPECT_TRUE(r.ok());
  std::string out;
  for (const auto& s : r.value_or({})) out += s + "\n";
  return out;
}

std::vector<std::string> columns_of(vorda::store::Db& db, const std::string& table) {
  auto r = db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all("SELECT name FROM pragma_table_info(?1) ORDER BY cid", [](const Row& row) { return row.text(0); },
                       table);
  });
  EXPECT_TRUE(r.ok());
  return r.value_or({});
}

// The columns of notes in stored order: the short ones that lists and filters read first,
// the bulky ones last.
const std::vector<std::string> kNotesLayout = {
    "id",          "title",         "created_at", "status",           "status_message",          "duration_secs",
    "category",    "session_id",    "pinned",     "trashed",          "tags_json",               "mind_map_confidence",
    "mindmap_refine_attempts",      "project_id", "lens",             "kelpwise_note_id",        "audio_path",
    "calendar_json", "summary",     "action_items_json",              "mind_map_json",           "chat_json",
    "transcript",  "embedding"};

// Collects standard output only; a caller who wants the error output too adds 2>&1 to the command.
// The status is the one pclose gives, where 0 means that the command ran and exited with 0.
std::string run_capture(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// ASSERT_TRUE needs a function without a return value. On failure it leaves this helper and marks
// the test as failed, but the calling test goes on.
void run_sql(vorda::store::Db& db, const std::string& sql) {
  auto r = db.run([&](Conn& c) -> vorda::Status {
    c.execute_batch(sql);
    return {};
  });
  ASSERT_TRUE(r.ok()) << r.error() << " in " << sql;
}

// Every way note_heads differs from the notes table: "rowid:column" for a copied column whose
// value (type and bytes) is not the note's, "rowid:missing" for a note without its copy and
// "rowid:extra" for a copy without its note. Empty when they are in step.
std::vector<std::string> heads_out_of_step(vorda::store::Db& db) {
  auto r = db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const char* column : {"id", "created_at", "status", "trashed", "title", "project_id", "action_items_json"}) {
      // quote() turns each value into its SQL literal, so the type is compared along with the
      // content: the integer 7 gives 7, the text gives '7', a blob gives X'..'. The column name is
      // part of the text because a name cannot be bound.
      const std::string sql = std::string("SELECT n.rowid || ':") + column +
                              "' FROM notes n JOIN note_heads h ON h.note_rowid = n.rowid WHERE quote(h." + column +
                              ") IS NOT quote(n." + column + ")";
      for (auto& row : c.query_all(sql, [](const Row& row) { return row.text(0); })) out.push_back(row);
    }
    // The join above sees only notes that have a copy, so rows without a partner are looked for
    // separately, in both directions.
    for (auto& row : c.query_all("SELECT rowid || ':missing' FROM notes WHERE rowid NOT IN (SELECT note_rowid FROM note_heads)",
                                 [](const Row& row) { return row.text(0); }))
      out.push_back(row);
    for (auto& row : c.query_all("SELECT note_rowid || ':extra' FROM note_heads WHERE note_rowid NOT IN (SELECT rowid FROM notes)",
                                 [](const Row& row) { return row.text(0); }))
      out.push_back(row);
    return out;
  });
  EXPECT_TRUE(r.ok()) << r.error();
  // A failed read must not look like an empty list, which means "in step".
  return r.value_or({"unreadable"});
}

// The triggers of a file made now, by name.
const std::vector<std::string> kEveryTrigger = {
    "note_duplicate_delete",      "note_duplicate_insert",      "note_duplicate_update",
    "note_heads_delete",          "note_heads_insert",          "note_heads_update",
    "note_vector_changes_delete", "note_vector_changes_insert", "note_vector_changes_prune",
    "note_vector_changes_rename", "note_vector_changes_replace", "note_vector_changes_update",
    "notes_trigram_delete",       "notes_trigram_insert",       "notes_trigram_move",
    "notes_trigram_update"};

TEST_F(StoreTest, NewFileHasTheWholeSchemaInWriteAheadLogMode) {
  auto mode = db->run([](Conn& c) -> Result<std::string> {
    // The mode is kept in the file itself, so it holds for other programs that open it as well.
    return c.query_row("PRAGMA journal_mode", [](const Row& r) { return r.text(0); });
  });
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(*mode, "wal");

  std::vector<std::string> tables;
  for (const auto& t : names_of(*db, "table")) {
    // Drops the helper tables that SQLite's full-text module makes for itself. rfind(.., 0) == 0
    // tests for a prefix; the trailing underscore keeps notes_fts and notes_trigram, and
    // note_fts_rows has a different prefix.
    if (t.rfind("notes_fts_", 0) != 0 && t.rfind("notes_trigram_", 0) != 0) tables.push_back(t);
  }
  // sqlite_sequence is made by SQLite once a table uses AUTOINCREMENT. A new table has to be added
  // here in its sorted place.
  EXPECT_EQ(tables, (std::vector<std::string>{"action_status_changed", "brain_links", "brain_nodes", "brains", "chunks",
                                              "dictation_history", "dismissed_actions", "dismissed_signals", "hear_log",
                                              "note_duplicate_changes", "note_duplicate_pairs", "note_duplicate_state",
                                              "note_fts_rows", "note_heads", "note_links", "note_vector_changes", "notes",
                                              "notes_fts", "notes_trigram", "phone_filed_clips", "projects", "sessions",
                                              "settings", "sqlite_sequence", "tags"}));
  EXPECT_EQ(names_of(*db, "index"),
            (std::vector<std::string>{"idx_chunks_session", "idx_chunks_status", "idx_hear_log_created",
                                      "idx_note_duplicate_pairs_second", "idx_note_heads_id", "idx_note_links_dst", "idx_notes_created",
                                      "idx_notes_id_pinned", "idx_notes_lens", "idx_notes_live_digest",
                                      "idx_notes_newest", "idx_notes_project_trashed"}));
  EXPECT_EQ(columns_of(*db, "notes"), kNotesLayout);
  // For these two tables the number of columns is checked, not their names, so adding a column
  // means raising the number.
  EXPECT_EQ(columns_of(*db, "sessions").size(), 23u);
  EXPECT_EQ(columns_of(*db, "chunks").size(), 12u);
  EXPECT_EQ(columns_of(*db, "notes_fts"), (std::vector<std::string>{"note_id", "title", "transcript", "summary"}));
  EXPECT_EQ(columns_of(*db, "notes_trigram"),
            (std::vector<std::string>{"title", "summary", "transcript", "category", "tags_json"}));
  EXPECT_EQ(names_of(*db, "trigger"), kEveryTrigger);
}

TEST_F(StoreTest, OpeningAgainChangesNothing) {
  std::string before = schema_dump(*db);
  // Lets go of the fixture's handle first, so that the second open starts from a file at rest.
  db.reset();
  auto again = vorda::store::open_db(path);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(schema_dump(**again), before);
}

TEST(StoreOpen, DevToolMakesAPrivateDatabaseThatReopensUnchanged) {
  // The tool is given a folder one level below the fresh one, so that making it, with the right
  // mode, is the tool's own work.
  fs::path folder = fresh_dir("dbinit") / "data";
  std::string tool = (vorda::testing::binary_dir() / "vorda-dev").string();
  int status = 0;
  std::string out = run_capture(tool + " db-init '" + folder.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  // Since the error output is merged in, an exact match also shows that the tool printed nothing
  // besides the path.
  EXPECT_EQ(out, (folder / "vorda.db").string() + "\n");

  struct stat sb {};
  ASSERT_EQ(::stat(folder.c_str(), &sb), 0);
  // st_mode also carries the file type; the mask leaves the permission bits.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "vorda.db").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  auto db = vorda::store::open_db(folder / "vorda.db");
  ASSERT_TRUE(db.ok());
  std::string first = schema_dump(**db);
  // A write while the handle is open makes sure that the -wal and -shm files exist. SQLite
  // normally removes them when the last connection closes, so their modes must be read before the
  // reset below.
  ASSERT_TRUE(vorda::store::set_setting(**db, "k", "v").ok());
  for (const char* suffix : {"-wal", "-shm"}) {
    ASSERT_EQ(::stat((folder.string() + "/vorda.db" + suffix).c_str(), &sb), 0) << suffix;
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << suffix;
  }
  // The variable is a Result around the handle, so this arrow reaches the handle inside and
  // releases it; the Result itself stays.
  db->reset();
  out = run_capture(tool + " db-init '" + folder.string() + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  auto again = vorda::store::open_db(folder / "vorda.db");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(schema_dump(**again), first);
}

TEST(StoreOpen, AnOlderFileIsBroughtUpToDate) {
  fs::path p = fresh_dir("legacy") / "vorda.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
  // Stands for a file with fewer columns: notes lacks category, session_id, trashed and others,
  // and projects lacks scope. It also has an index that is no longer wanted, and digest notes
  // whose ids end in lower and in upper case.
  const char* legacy =
      "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,"
      " status TEXT NOT NULL, status_message TEXT NOT NULL DEFAULT '', duration_secs INTEGER NOT NULL DEFAULT 0,"
      " transcript TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '',"
      " action_items_json TEXT NOT NULL DEFAULT '[]', mind_map_json TEXT NOT NULL DEFAULT '[]',"
      " audio_path TEXT NOT NULL DEFAULT '', embedding BLOB);"
      "CREATE TABLE dictation_history (id TEXT PRIMARY KEY, typed TEXT NOT NULL DEFAULT '',"
      " heard TEXT NOT NULL DEFAULT '', app TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL);"
      "CREATE INDEX idx_dictation_history_created ON dictation_history(created_at);"
      "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, aliases_json TEXT NOT NULL DEFAULT '[]',"
      " color TEXT NOT NULL DEFAULT '', brain_id TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL DEFAULT '');"
      "INSERT INTO projects (id, name) VALUES ('p1', 'Old');"
      "INSERT INTO notes (id, created_at, status) VALUES ('plain', '2024-01-01T00:00:00+00:00', 'ready');"
      "INSERT INTO notes (id, created_at, status) VALUES ('s1::live-digest', '2024-01-01T00:00:00+00:00', 'ready');"
      "INSERT INTO notes (id, created_at, status) VALUES ('s2::LIVE-DIGEST', '2024-01-01T00:00:00+00:00', 'ready');";
  ASSERT_EQ(sqlite3_exec(raw, legacy, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  sqlite3_close(raw);

  // A digest note trashed earlier keeps its message: add one after the columns exist.
  auto db = vorda::store::open_db(p);
  ASSERT_TRUE(db.ok()) << db.error();
  auto& d = **db;
  EXPECT_EQ(columns_of(d, "notes"), kNotesLayout);
  // Reads one text value. A failed read answers "<error>", which matches none of the expected
  // values, so the comparison fails too.
  auto q = [&](const std::string& sql) {
    auto r = d.run([&](Conn& c) -> Result<std::string> {
      return c.query_row(sql, [](const Row& row) { return row.text(0); });
    });
    EXPECT_TRUE(r.ok()) << r.error() << " " << sql;
    return r.value_or("<error>");
  };
  // The added columns take their defaults in rows that were already there: two empty texts and 0
  // give "||0". This note's id has no digest ending, so it is not trashed.
  EXPECT_EQ(q("SELECT category || '|' || session_id || '|' || trashed FROM notes WHERE id='plain'"), "||0");
  EXPECT_EQ(q("SELECT trashed || '|' || status_message FROM notes WHERE id='s1::live-digest'"),
            "1|Auto-trashed live digest");
  // The ending is matched without regard to case, as LIKE does for ASCII letters.
  EXPECT_EQ(q("SELECT trashed || '|' || status_message FROM notes WHERE id='s2::LIVE-DIGEST'"),
            "1|Auto-trashed live digest");
  // A project from before the column existed gets "mine" as its scope.
  EXPECT_EQ(q("SELECT scope FROM projects WHERE id='p1'"), "mine");
  auto idx = names_of(d, "index");
  EXPECT_EQ(std::count(idx.begin(), idx.end(), "idx_dictation_history_created"), 0);

  // Sets up what the clean-up at the next open must leave alone: a digest note already trashed
  // whose message has changed since, and one that was trashed with a message of its own. Rewriting
  // either message would show that trashed notes are being touched.
  auto msg = d.run([](Conn& c) -> Status {
    c.execute("UPDATE notes SET status_message='Trashed' WHERE id='s1::live-digest'");
    c.execute("INSERT INTO notes (id, created_at, status, trashed, status_message) VALUES "
              "('s3::live-digest', 'x', 'ready', 1, 'Mine')");
    return {};
  });
  ASSERT_TRUE(msg.ok());
  db->reset();
  auto again = vorda::store::open_db(p);
  ASSERT_TRUE(again.ok());
  auto r = (*again)->run([](Conn& c) -> Result<std::vector<std::string>> {
    // LIKE takes in the upper-case id as well, so the three texts belong to s1, s2 and s3 in this
    // order.
    return c.query_all("SELECT status_message FROM notes WHERE id LIKE '%::live-digest' ORDER BY id",
                       [](const Row& row) { return row.text(0); });
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<std::string>{"Trashed", "Auto-trashed live digest", "Mine"}));
}

// A notes table in the column order of earlier versions (the bulky columns in the middle)
// is laid out anew at the next open: every row keeps its rowid and every value its type and
// bytes, the indexes come back, and a second open changes nothing.
TEST(StoreOpen, AnEarlierNotesLayoutIsLaidOutAnewKeepingEveryValue) {
  fs::path p = fresh_dir("relayout") / "vorda.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
  std::string earlier =
      "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL,"
      " status TEXT NOT NULL, status_message TEXT NOT NULL DEFAULT '', duration_secs INTEGER NOT NULL DEFAULT 0,"
      " transcript TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '',"
      " action_items_json TEXT NOT NULL DEFAULT '[]', mind_map_json TEXT NOT NULL DEFAULT '[]',"
      " audio_path TEXT NOT NULL DEFAULT '', embedding BLOB, category TEXT NOT NULL DEFAULT '',"
      " session_id TEXT NOT NULL DEFAULT '');";
  // ADD COLUMN puts each new column at the end, which leaves the bulky transcript and summary in
  // the middle, as in a file that grew step by step.
  for (const char* up : {"pinned INTEGER NOT NULL DEFAULT 0", "trashed INTEGER NOT NULL DEFAULT 0",
                         "tags_json TEXT NOT NULL DEFAULT '[]'", "mind_map_confidence INTEGER NOT NULL DEFAULT 0",
                         "mindmap_refine_attempts INTEGER NOT NULL DEFAULT 0", "project_id TEXT NOT NULL DEFAULT ''",
                         "chat_json TEXT NOT NULL DEFAULT '[]'", "lens TEXT NOT NULL DEFAULT ''",
                         "calendar_json TEXT NOT NULL DEFAULT ''", "kelpwise_note_id TEXT NOT NULL DEFAULT ''"})
    earlier += std::string("ALTER TABLE notes ADD COLUMN ") + up + ";";
  // The rowids 7, 3 and 12 are neither in order nor without gaps, so a copy that numbers the rows
  // anew would be noticed. The values are awkward on purpose: a blob as title, text in the
  // embedding column, a NULL embedding, and action items that are not JSON.
  earlier +=
      "CREATE INDEX idx_notes_project ON notes(project_id);"
      "INSERT INTO notes (rowid, id, title, created_at, status, transcript, summary, action_items_json, embedding,"
      " pinned, trashed, tags_json, project_id, lens, chat_json, calendar_json, kelpwise_note_id, mind_map_json,"
      " mind_map_confidence, mindmap_refine_attempts, status_message, duration_secs, audio_path, category, session_id)"
      " VALUES (7, 'n7', 'Seven', '2024-02-02T00:00:00+00:00', 'ready', 'said', 'sum', '[{\"text\":\"t\"}]',"
      " x'00ff10', 1, 0, '[\"a\"]', 'p', 'ideas', '[]', '{}', 'k', '[]', 55, 2, 'ok', 42, '/a.wav', 'c', 's'),"
      " (3, 'n3', '', 'x', 'error', '', '', 'not json', NULL, 0, 1, '[]', '', '', '[]', '', '', '[]', 0, 0, '',"
      " 0, '', '', ''),"
      " (12, 'n12', x'cafe', 'y', 'ready', 'é', '', '[]', 'text in the vector', 0, 0, '[]', '', '', '[]', '', '',"
      " '[]', 0, 0, '', 0, '', '', '');";
  ASSERT_EQ(sqlite3_exec(raw, earlier.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
  // Every value with its rowid, type and bytes, in one text per row.
  const std::string dump =
      "SELECT rowid || ':' || group_concat(v, '|') FROM (SELECT n.rowid AS rowid, typeof(value) || '=' ||"
      " quote(value) AS v FROM notes n, json_each(json_array(n.id, quote(n.title), n.created_at, n.status,"
      " n.status_message, n.duration_secs, n.transcript, n.summary, n.action_items_json, n.mind_map_json,"
      " n.audio_path, hex(n.embedding), typeof(n.embedding), n.category, n.session_id, n.pinned, n.trashed,"
      " n.tags_json, n.mind_map_confidence, n.mindmap_refine_attempts, n.project_id, n.chat_json, n.lens,"
      " n.calendar_json, n.kelpwise_note_id, typeof(n.title)))) GROUP BY rowid ORDER BY rowid";
  // The query names each column, so it gives the same text whichever way they are laid out.
  // json_array does not take blobs, hence quote() for the title and hex() for the embedding;
  // typeof() beside them tells NULL from an empty value and text from a blob.
  std::vector<std::string> before;
  {
    // Read through the plain connection, because opening the file with open_db would already lay
    // the table out anew.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, dump.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    while (sqlite3_step(st) == SQLITE_ROW) before.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // sqlite3_close refuses to close a connection that still has an open statement.
    sqlite3_finalize(st);
  }
  sqlite3_close(raw);
  // Makes sure that there is something to compare; two empty dumps would be equal as well.
  ASSERT_EQ(before.size(), 3u);

  auto db = vorda::store::open_db(p);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(columns_of(**db, "notes"), kNotesLayout);
  auto after = (*db)->run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all(dump, [](const Row& row) { return row.text(0); });
  });
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(*after, before);
  // note_heads points at notes by rowid, so this also depends on the rowids having been kept.
  EXPECT_EQ(heads_out_of_step(**db), std::vector<std::string>{});
  auto idx = names_of(**db, "index");
  // The old index on project_id alone gives way to the one whose name also has trashed; both must
  // not be left side by side.
  EXPECT_EQ(std::count(idx.begin(), idx.end(), "idx_notes_project_trashed"), 1);
  EXPECT_EQ(std::count(idx.begin(), idx.end(), "idx_notes_project"), 0);
  EXPECT_EQ(std::count(idx.begin(), idx.end(), "idx_notes_newest"), 1);
  const std::string schema = schema_dump(**db);
  db->reset();
  auto again = vorda::store::open_db(p);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(schema_dump(**again), schema);
}

// A notes table holding a column this version does not know keeps its layout and its rows.
TEST(StoreOpen, ANotesTableWithAnUnknownColumnKeepsItsLayout) {
  fs::path p = fresh_dir("relayout-unknown") / "vorda.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
  // The unknown column is the sixth, which is where the current layout has duration_secs. Finding
  // it still at position 5, counted from 0, shows that the table was not laid out anew.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE notes (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', created_at TEXT"
                         " NOT NULL, status TEXT NOT NULL, status_message TEXT NOT NULL DEFAULT '', future_column"
                         " TEXT);"
                         "INSERT INTO notes (id, created_at, status, future_column) VALUES ('a', 'x', 'ready', 'f');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto db = vorda::store::open_db(p);
  ASSERT_TRUE(db.ok()) << db.error();
  auto cols = columns_of(**db, "notes");
  // Guards the access below. The exact number is left open, since an upgrade may add columns after
  // the known ones.
  ASSERT_GE(cols.size(), 6u);
  EXPECT_EQ(cols[5], "future_column");
  auto kept = (*db)->run([](Conn& c) -> Result<std::string> {
    return c.query_row("SELECT future_column FROM notes WHERE id='a'", [](const Row& r) { return r.text(0); });
  });
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, "f");
  // No trigger of a table this layout cannot feed was made: every write of notes still runs.
  EXPECT_EQ(names_of(**db, "trigger"), (std::vector<std::string>{}));
  // A trigger that names a column the table lacks makes the write that fires it fail, so an
  // update, an insert and a delete are each tried.
  run_sql(**db, "UPDATE notes SET status='error', title='t' WHERE id='a'");
  run_sql(**db, "INSERT INTO notes (id, created_at, status) VALUES ('b', 'x', 'ready')");
  run_sql(**db, "DELETE FROM notes WHERE id='a'");
}

// Every way a note is written keeps its copy in note_heads in step, within the statement
// that writes it, whoever writes (a plain connection of its own here, as another program).
TEST_F(StoreTest, NoteHeadsFollowEveryWriteOfTheNotes) {
  // Each statement works on the rows the earlier ones left, so the order matters. After the first
  // there are a, b and c; b is replaced, a takes the id c and pushes out the old c, b is renamed
  // and deleted. Two notes with a NULL id follow, which SQLite allows in a TEXT primary key, and
  // one of them goes. That leaves c and n2, the count of 2 checked at the end.
  const char* const writes[] = {
      "INSERT INTO notes (id, title, created_at, status, action_items_json, transcript) VALUES"
      " ('a', 'A', '2026-01-01', 'ready', '[{\"text\":\"t\",\"done\":false}]', 'said'),"
      " ('b', 'B', '2026-01-02', 'pending', '[]', ''), ('c', x'00ff', 7, 'ready', 'not json', '')",
      "UPDATE notes SET title='A2', status='error', trashed=1, project_id='p', created_at='2027' WHERE id='a'",
      "UPDATE notes SET action_items_json='[]' WHERE id='b'",
      "UPDATE notes SET transcript='only the transcript', embedding=x'01' WHERE id='c'",
      "INSERT INTO notes (id, created_at, status) VALUES ('a', 'x', 'ready')\n"
      "ON CONFLICT(id) DO UPDATE SET title='upserted', action_items_json='[1]'",
      "INSERT OR REPLACE INTO notes (id, title, created_at, status) VALUES ('b', 'replaced', 'y', 'ready')",
      "UPDATE OR REPLACE notes SET id='c' WHERE id='a'",
      "UPDATE notes SET id='renamed' WHERE id='b'",
      "DELETE FROM notes WHERE id='renamed'",
      "INSERT INTO notes (id, created_at, status) VALUES (NULL, 'n1', 'ready'), (NULL, 'n2', 'ready')",
      "DELETE FROM notes WHERE id IS NULL AND created_at='n1'",
  };
  // A plain connection has SQLite's defaults, in which recursive triggers are off. A row pushed
  // out by REPLACE then fires no delete trigger, so its copy has to disappear by another way.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db->path().c_str(), &raw), SQLITE_OK);
  // Waits up to five seconds for a lock instead of failing at once, as the store's handle is open
  // on the same file.
  sqlite3_busy_timeout(raw, 5000);
  for (const char* write : writes) {
    ASSERT_EQ(sqlite3_exec(raw, write, nullptr, nullptr, nullptr), SQLITE_OK) << write << ": " << sqlite3_errmsg(raw);
    // Checked after each statement and through the other handle, so a copy that is put right only
    // by a later write is caught as well.
    EXPECT_EQ(heads_out_of_step(*db), std::vector<std::string>{}) << write;
  }
  sqlite3_close(raw);
  auto count = db->run([](Conn& c) -> Result<std::int64_t> { return c.query_int("SELECT count(*) FROM note_heads"); });
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 2);
}

// A file whose notes table lost the triggers that keep note_heads (an older version laid the
// table out anew and wrote notes since) gets note_heads written anew at the next open.
TEST(StoreOpen, NoteHeadsWithoutTheirTriggersAreWrittenAnewAtOpen) {
  fs::path p = fresh_dir("heads") / "vorda.db";
  {
    // The block ends before the file is opened again, which releases this handle; the repair
    // belongs to the open, not to the writes.
    auto db = vorda::store::open_db(p);
    ASSERT_TRUE(db.ok()) << db.error();
    run_sql(**db, "INSERT INTO notes (id, title, created_at, status) VALUES ('a', 'A', '2026', 'ready'),"
                   " ('b', 'B', '2026', 'ready')");
    // With both triggers gone the next two writes no longer reach note_heads. The new notes have
    // rowids 1 and 2, so the changed title shows as "1:title" and the deleted note as "2:extra".
    run_sql(**db, "DROP TRIGGER note_heads_update");
    run_sql(**db, "DROP TRIGGER note_heads_delete");
    run_sql(**db, "UPDATE notes SET title='changed' WHERE id='a'");
    run_sql(**db, "DELETE FROM notes WHERE id='b'");
    EXPECT_EQ(heads_out_of_step(**db), (std::vector<std::string>{"1:title", "2:extra"}));
  }
  auto db = vorda::store::open_db(p);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(heads_out_of_step(**db), std::vector<std::string>{});
  // The dropped triggers must be back too, otherwise the copies would drift apart again with the
  // next write.
  EXPECT_EQ(names_of(**db, "trigger"), kEveryTrigger);
}

// The clean-up of digest notes at every open reads the index of untrashed digest notes, not
// every note; the note list and its first notes are read in the list's order from an index.
TEST_F(StoreTest, TheOpenCleanUpAndTheNewestNotesReadIndexes) {
  // Gives SQLite's query plan, one step to a line. Column 3 of EXPLAIN QUERY PLAN is the readable
  // text; the ones before it are numbers.
  auto plan = [&](const std::string& sql) {
    auto r = db->run([&](Conn& c) -> Result<std::vector<std::string>> {
      return c.query_all("EXPLAIN QUERY PLAN " + sql, [](const Row& row) { return row.text(3); });
    });
    EXPECT_TRUE(r.ok()) << r.error();
    std::string out;
    for (const auto& line : r.value_or({})) out += line + "\n";
    return out;
  };
  // Takes the statement from the list of upgrade steps instead of repeating it here, so the plan
  // is that of the step itself. It is found by the message it writes, so a change of that message
  // has to be made here as well.
  const auto& steps = vorda::store::upgrade_steps();
  auto cleanup = std::find_if(steps.begin(), steps.end(),
                              [](const std::string& s) { return s.find("Auto-trashed live digest") != std::string::npos; });
  ASSERT_NE(cleanup, steps.end());
  EXPECT_NE(plan(*cleanup).find("USING INDEX idx_notes_live_digest"), std::string::npos) << plan(*cleanup);
  const std::string newest =
      "SELECT id FROM notes WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'\n"
      "ORDER BY pinned DESC, created_at DESC, rowid LIMIT 10";
  // The whole plan is compared: if the index did not give the order, SQLite would add a line for a
  // temporary B-tree used for sorting. The WHERE and ORDER BY of the query have to fit the index
  // for this to hold.
  EXPECT_EQ(plan(newest), "SCAN notes USING INDEX idx_notes_newest\n");
}

TEST_F(StoreTest, TheFullTextRowIndexIsRebuiltWhenOutOfStepWithTheMirror) {
  // Rows written without the index, as a file from before it existed (or an older version)
  // has them: two rows of one note, a row without a note id, an entry of a removed row.
  sql("INSERT INTO notes_fts (rowid, note_id, title, transcript, summary) VALUES (5, 'a', 'A', 'alpha old', '')");
  sql("INSERT INTO notes_fts (rowid, note_id, title, transcript, summary) VALUES (9, 'a', 'A', 'alpha new', '')");
  sql("INSERT INTO notes_fts (rowid, note_id, title, transcript, summary) VALUES (7, 'b', 'B', 'beta', '')");
  sql("INSERT INTO notes_fts (rowid, note_id, title, transcript, summary) VALUES (8, NULL, 'X', 'stray', '')");
  sql("INSERT INTO note_fts_rows (fts_rowid, note_id) VALUES (3, 'gone')");
  db.reset();
  auto again = vorda::store::open_db(path);
  ASSERT_TRUE(again.ok()) << again.error();
  db = *again;
  // Reads each index entry together with the mirror row it points to. An entry whose row is gone
  // drops out of the join, which is why the two counts are checked separately.
  auto pairs = [&] {
    auto r = db->run([](Conn& c) -> Result<std::vector<std::string>> {
      return c.query_all(
          "SELECT r.note_id || '=' || r.fts_rowid || ':' || f.transcript FROM note_fts_rows r\n"
          "JOIN notes_fts f ON f.rowid = r.fts_rowid ORDER BY r.note_id",
          [](const Row& row) { return row.text(0); });
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.value_or({});
  };
  // Of the two rows of note a the one with the higher rowid stays, 9 and not 5. The row without a
  // note id and the entry for the removed note are gone, so both tables are left with two rows.
  EXPECT_EQ(pairs(), (std::vector<std::string>{"a=9:alpha new", "b=7:beta"}));
  EXPECT_EQ(int_of("SELECT count(*) FROM notes_fts"), 2);
  EXPECT_EQ(int_of("SELECT count(*) FROM note_fts_rows"), 2);

  // Writes after the rebuild replace the one row in place; an open in step changes nothing.
  mirror("a", "A", "alpha newest", "");
  mirror("c", "C", "gamma", "");
  // Note a is still at rowid 9, so its row was replaced and not added again. The new note c gets
  // 10, one past the largest rowid in use.
  const std::vector<std::string> after_writes{"a=9:alpha newest", "b=7:beta", "c=10:gamma"};
  EXPECT_EQ(pairs(), after_writes);
  const std::string before = schema_dump(*db);
  db.reset();
  again = vorda::store::open_db(path);
  ASSERT_TRUE(again.ok()) << again.error();
  db = *again;
  EXPECT_EQ(schema_dump(*db), before);
  EXPECT_EQ(pairs(), after_writes);
}

TEST(StoreOpen, AnUpgradeThatFailsForAnotherReasonFailsTheOpen) {
  fs::path p = fresh_dir("badupgrade") / "vorda.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
  // The upgrade adds columns to projects, and SQLite does not allow that on a view. The open has
  // to answer with SQLite's own text instead of handing out a handle on a file that is only partly
  // upgraded.
  ASSERT_EQ(sqlite3_exec(raw, "CREATE VIEW projects AS SELECT 1 AS id;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto db = vorda::store::open_db(p);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "Cannot add a column to a view");
}

TEST(StoreOpen, FailuresAnswerTheirTexts) {
  fs::path dir = fresh_dir("badopen");
  // A block of plain letters has no SQLite header. SQLite looks at the content at the first read,
  // not when the file is opened, so the error comes from a later step of open_db.
  vorda::testing::write_file(dir / "junk.db", std::string(4096, 'x'));
  auto junk = vorda::store::open_db(dir / "junk.db");
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error(), "file is not a database");

  // SQLite makes a missing file but not the folders above it.
  auto missing = vorda::store::open_db(dir / "no" / "such" / "folder.db");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "unable to open database file");

  // The length has to be given, because a string made from the bare literal would end at the nul
  // byte. The position in the message counts from 0, so the byte after "abc" is at 3.
  auto nul = vorda::store::open_db(std::string("abc\0def", 7));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "nul byte found in provided data at position: 3");
}

TEST(StoreOpen, DatabasePathPrefersAnExistingOlderName) {
  fs::path dir = fresh_dir("names");
  // With no file present the answer is the current name. The files are then made from the least
  // preferred name upwards, and as the earlier ones stay in place, each step shows that the new
  // one wins over those before it.
  EXPECT_EQ(vorda::store::db_path(dir), dir / "vorda.db");
  vorda::testing::write_file(dir / "fenlow.db", "");
  EXPECT_EQ(vorda::store::db_path(dir), dir / "fenlow.db");
  vorda::testing::write_file(dir / "brimcote.db", "");
  EXPECT_EQ(vorda::store::db_path(dir), dir / "brimcote.db");
  vorda::testing::write_file(dir / "vorda.db", "");
  EXPECT_EQ(vorda::store::db_path(dir), dir / "vorda.db");
}

TEST_F(StoreTest, AFailureUnderTheLockPoisonsItForGood) {
  ASSERT_TRUE(vorda::store::set_setting(*db, "a", "1").ok());
  // An exception that is not a database error is passed on to the caller, and the handle counts as
  // poisoned from then on.
  EXPECT_THROW((void)db->run([](Conn&) -> Status { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(db->poisoned());
  // Later calls do not throw: reads and writes alike answer the same error text.
  auto g = vorda::store::get_setting(*db, "a");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
  auto s = vorda::store::set_setting(*db, "a", "2");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "poisoned lock: another task failed inside");
  // Nothing changed.
  auto other = vorda::store::open_db(path);
  ASSERT_TRUE(other.ok());
  // The poison belongs to the handle and not to the file, so a new handle reads the value from
  // before the failure; the refused write of "2" did not get through.
  EXPECT_EQ(vorda::store::get_setting(**other, "a").value_or({}), std::optional<std::string>("1"));
}

TEST_F(StoreTest, ATransactionIsUndoneWhenAnyPartFails) {
  // The first insert succeeds and only the second breaks the NOT NULL rule, so a missing x shows
  // that the whole transaction was taken back.
  auto r = db->transact([](Conn& c) -> Status {
    c.execute("INSERT INTO settings (key, value) VALUES ('x', '1')");
    c.execute("INSERT INTO settings (key, value) VALUES ('y', NULL)");  // NOT NULL
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "NOT NULL constraint failed: settings.value");
  EXPECT_EQ(vorda::store::get_setting(*db, "x").value_or({}), std::nullopt);

  auto e = db->transact([](Conn& c) -> Status {
    c.execute("INSERT INTO settings (key, value) VALUES ('x', '1')");
    // No statement fails here: an error returned by the callback is by itself enough to undo the
    // insert.
    return vorda::err("refused");
  });
  EXPECT_EQ(e.error(), "refused");
  EXPECT_EQ(vorda::store::get_setting(*db, "x").value_or({}), std::nullopt);

  // A nested transaction undoes only its own part.
  auto n = db->transact([](Conn& c) -> Status {
    c.execute("INSERT INTO settings (key, value) VALUES ('outer', '1')");
    // The inner error is only a return value for the outer callback, which ignores it and returns
    // success. The outer insert is therefore kept and the inner one is not.
    Status inner = c.transaction([](Conn& c2) -> Status {
      c2.execute("INSERT INTO settings (key, value) VALUES ('inner', '1')");
      return vorda::err("no");
    });
    EXPECT_FALSE(inner.ok());
    return {};
  });
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_TRUE(vorda::store::get_setting(*db, "outer").value_or({}).has_value());
  EXPECT_FALSE(vorda::store::get_setting(*db, "inner").value_or({}).has_value());

  // An exception rolls back too (and poisons the lock).
  EXPECT_THROW((void)db->transact([](Conn& c) -> Status {
    c.execute("INSERT INTO settings (key, value) VALUES ('z', '1')");
    throw std::logic_error("bug");
  }),
               std::logic_error);
  // The first handle is poisoned by the exception and would answer only its error text, so the
  // file is looked at through a new one.
  auto other = vorda::store::open_db(path);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(vorda::store::get_setting(**other, "z").value_or({}), std::nullopt);
}

TEST_F(StoreTest, ReadsFailWithTheColumnTypeAndNoRowTexts) {
  // A column without a type has no affinity, so each value keeps the type it was inserted with.
  // One NULL in the third row is enough to fail the whole read; the two good rows are not
  // returned.
  sql("CREATE TABLE t (v)");
  sql("INSERT INTO t (v) VALUES ('a'), ('b'), (NULL)");
  auto all = db->run([](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all("SELECT v FROM t ORDER BY rowid", [](const Row& r) { return r.text(0); });
  });
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "Invalid column type Null at index: 0, name: v");

  struct Case {
    std::string value_sql;
    std::string expected;
  };
  // The leading 0 in the query puts the value at index 1, which shows that the message reports the
  // real position and the name given with AS. A strict read converts nothing: not even the text
  // '7' passes as an integer.
  const Case ints[] = {{"1.5", "Invalid column type Real at index: 1, name: x"},
                       {"'7'", "Invalid column type Text at index: 1, name: x"},
                       {"x'00'", "Invalid column type Blob at index: 1, name: x"}};
  for (const auto& c : ints) {
    auto r = db->run([&](Conn& conn) -> Result<std::int64_t> {
      return conn.query_row("SELECT 0, " + c.value_sql + " AS x", [](const Row& row) { return row.int64(1); });
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
  // The byte e2 opens a sequence of three bytes, but the text ends after the second. The message
  // therefore says incomplete, counted from index 1, just after the letter 61.
  auto bad_utf8 = db->run([](Conn& c) -> Result<std::string> {
    return c.query_row("SELECT CAST(x'61e282' AS TEXT)", [](const Row& r) { return r.text(0); });
  });
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error(), "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 1");
  // The byte ff cannot occur in UTF-8 at all, so this one is invalid and not incomplete, and
  // exactly one byte long.
  auto bad_utf8b = db->run([](Conn& c) -> Result<std::string> {
    return c.query_row("SELECT CAST(x'61ff62' AS TEXT)", [](const Row& r) { return r.text(0); });
  });
  EXPECT_EQ(bad_utf8b.error(), "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1");

  auto none = db->run([](Conn& c) -> Result<std::string> {
    return c.query_row("SELECT v FROM t WHERE 0", [](const Row& r) { return r.text(0); });
  });
  EXPECT_EQ(none.error(), "Query returned no rows");
  // Only the text for "no rows" is turned into a message about the named thing; other errors pass
  // through unchanged.
  EXPECT_EQ(vorda::store::not_found_text(none.error(), "Session"), "Session not found.");
  EXPECT_EQ(vorda::store::not_found_text("disk I/O error", "Note"), "disk I/O error");
}

// A listed row (a list, a search, a graph) reads a value that is not of the storage class its
// read takes as absent, and text that is not UTF-8 with U+FFFD in place of each bad sequence;
// it logs the table, the row's id and the column once per process, however often it is read,
// and leaves out only a row whose id does not read. A strict row still fails on the same values.
TEST_F(StoreTest, ListedRowsReadWhatDoesNotReadAsAbsentAndLogItOnce) {
  vorda::testing::LogCapture log("store");
  sql("CREATE TABLE listed (id, v)");
  using Read = std::function<std::string(const Row&)>;
  // Turns an absent optional into the word "none", so that each getter's answer can be compared as
  // text.
  const auto or_none = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("none"); };
  // From here on there is one reader for each typed getter of Row, and all of them read column 1,
  // as column 0 holds the id.
  const Read text = [](const Row& r) { return r.text(1); };
  const Read view = [](const Row& r) { return std::string(r.text_view(1)); };
  const Read opt_text = [&](const Row& r) { return or_none(r.opt_text(1)); };
  const Read int64 = [](const Row& r) { return std::to_string(r.int64(1)); };
  const Read opt_int64 = [&](const Row& r) { return or_none(r.opt_int64(1)); };
  const Read real = [](const Row& r) { return fmt::format("{}", r.real(1)); };
  const Read opt_real = [&](const Row& r) { return or_none(r.opt_real(1)); };
  const Read blob = [](const Row& r) { return std::to_string(r.blob(1).size()); };
  // The optional getters answer nothing for a value of another type, so each is tested before its
  // size is taken.
  const Read opt_blob = [&](const Row& r) { return r.opt_blob(1) ? std::to_string(r.opt_blob(1)->size()) : "none"; };
  const Read bytes = [&](const Row& r) { return r.blob_bytes(1) ? std::to_string(r.blob_bytes(1)->size()) : "none"; };
  struct Case {
    const char* id;
    const char* value;
    Read read;
    std::string read_as;
    std::string logged;  // empty: nothing
  };
  // In the first case 41 ff 42 e2 82 becomes A, U+FFFD, B, U+FFFD: the unfinished pair e2 82
  // counts as one bad sequence. A value of the wrong type reads as empty, 0 or "none", according
  // to the getter. Two things are not logged: a NULL read by an optional getter, and an integer
  // read as a real, which is taken as 3. A NULL read by the plain text getter is logged.
  const Case cases[] = {
      {"bad utf8", "CAST(x'41ff42e282' AS TEXT)", text, "A\uFFFDB\uFFFD",
       "listed row \"bad utf8\": v is not UTF-8 (invalid utf-8 sequence of 1 bytes from index 1); it is shown with "
       "U+FFFD in place of the bad bytes"},
      {"bad utf8 view", "CAST(x'ff' AS TEXT)", view, "\uFFFD", "listed row \"bad utf8 view\": v is not UTF-8"},
      {"int as text", "7", text, "", "listed row \"int as text\": v holds Integer, not Text; it counts as absent"},
      {"real as text", "0.5", view, "", "listed row \"real as text\": v holds Real, not Text"},
      {"blob as text", "x'41'", text, "", "listed row \"blob as text\": v holds Blob, not Text"},
      {"null as text", "NULL", text, "", "listed row \"null as text\": v holds Null, not Text"},
      {"null opt text", "NULL", opt_text, "none", ""},
      {"int opt text", "7", opt_text, "none", "listed row \"int opt text\": v holds Integer, not Text"},
      {"text opt text", "'fine'", opt_text, "fine", ""},
      {"text as int", "'many'", int64, "0", "listed row \"text as int\": v holds Text, not Integer"},
      {"real as int", "2.5", int64, "0", "listed row \"real as int\": v holds Real, not Integer"},
      {"null opt int", "NULL", opt_int64, "none", ""},
      {"text opt int", "'high'", opt_int64, "none", "listed row \"text opt int\": v holds Text, not Integer"},
      {"text as real", "'much'", real, "0", "listed row \"text as real\": v holds Text, not Real"},
      {"int as real", "3", real, "3", ""},
      {"blob opt real", "x'00'", opt_real, "none", "listed row \"blob opt real\": v holds Blob, not Real"},
      {"text as blob", "'abc'", blob, "0", "listed row \"text as blob\": v holds Text, not Blob"},
      {"real opt blob", "0.5", opt_blob, "none", "listed row \"real opt blob\": v holds Real, not Blob"},
      {"text bytes", "'not a vector'", bytes, "none", "listed row \"text bytes\": v holds Text, not Blob"},
      {"null bytes", "NULL", bytes, "none", ""},
      {"blob bytes", "x'0102'", bytes, "2", ""},
  };
  // The value is an SQL expression such as a CAST or a blob literal, so it is pasted in; the id is
  // plain text and is bound.
  for (const Case& c : cases) sql(std::string("INSERT INTO listed (id, v) VALUES (?1, ") + c.value + ")", c.id);
  // The second round has to give the same answers as the first without logging anything more.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.id) + " round " + std::to_string(round));
      auto r = db->run([&](Conn& conn) -> Result<std::optional<std::string>> {
        // The 0 is the position of the id column, which the log lines use to name the row.
        return conn.query_listed_opt("SELECT id, v FROM listed WHERE id=?1", 0, c.read, std::string(c.id));
      });
      ASSERT_TRUE(r.ok()) << r.error();
      // A row left out would give "<left out>", which none of the cases expects: a bad value never
      // costs the row itself here.
      EXPECT_EQ(r->value_or("<left out>"), c.read_as);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Counts over both rounds, so 1 means that the repeat was silent. The closing quote and colon
    // keep the id "bad utf8" from also counting the lines of "bad utf8 view".
    EXPECT_EQ(log.count(fmt::format("listed row \"{}\": ", c.id)), c.logged.empty() ? 0u : 1u);
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.saw(c.logged)) << c.logged;
    }
  }

  // A row whose id does not read is left out (and logged once); the others are listed whole.
  sql("DELETE FROM listed");
  // Four rows: a good one, one whose id ends in a bad byte, one whose id is an integer, and one
  // with a good id but a bad value. Only a bad id costs the row, so the first and the last remain.
  sql("INSERT INTO listed (id, v) VALUES ('first', 'one'), (CAST(x'6964ff' AS TEXT), 'two'), (5, 'three'), "
      "('last', CAST(x'ff' AS TEXT))");
  for (int round = 0; round < 2; ++round) {
    auto all = db->run([](Conn& c) -> Result<std::vector<std::string>> {
      return c.query_listed("SELECT id, v FROM listed ORDER BY rowid", 0,
                            [](const Row& r) { return r.text(0) + "=" + r.text(1); });
    });
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(*all, (std::vector<std::string>{"first=one", "last=\uFFFD"}));
  }
  EXPECT_EQ(log.count("listed row \"id\uFFFD\": its id (id) is not UTF-8 text; the row is left out"), 1u);
  EXPECT_EQ(log.count("listed row 5: its id (id) is not UTF-8 text; the row is left out"), 1u);

  // The same rows read strictly fail as they always did.
  auto strict = db->run([](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all("SELECT id, v FROM listed ORDER BY rowid", [](const Row& r) { return r.text(0) + r.text(1); });
  });
  // The strict read stops at the second row, whose id is 69 64 ff: two good letters, then the bad
  // byte at index 2.
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error(), "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 2");
}

TEST_F(StoreTest, CachedStatementsStayCorrectAcrossManyTextsAndNesting) {
  sql("CREATE TABLE t (k INTEGER, v TEXT)");
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      sql("INSERT INTO t (k, v) VALUES (?1, ?2)", i + round * 100, std::to_string(i));
      // The number written into the SQL makes 40 different statement texts, which come back in
      // each round, while the second query keeps one text and gets new parameters. Both must count
      // the same rows: in round 1 at i = 5 these are 35 from the first round and 6 from this one,
      // 41 in all. The odd ?1 = ?1 just gives the first text a parameter to bind.
      EXPECT_EQ(int_of("SELECT COUNT(*) FROM t WHERE k >= " + std::to_string(i) + " AND ?1 = ?1", 1),
                int_of("SELECT COUNT(*) FROM t WHERE k >= ?1", i));
    }
  }
  // The same statement text used inside itself.
  auto nested = db->run([](Conn& c) -> Result<std::vector<std::int64_t>> {
    // The outer query is still being stepped when its callback runs the same text, so the two
    // cannot share one prepared statement: starting the inner would reset the outer. Only 0, 1 and
    // 2 are below 3, and the inner query finds 3 rows each time, which gives 3, 4 and 5.
    const std::string q = "SELECT k FROM t WHERE k < ?1 ORDER BY k";
    return c.query_all(q, [&](const Row& r) { return r.int64(0) + static_cast<std::int64_t>(c.query_all(q, [](const Row& r2) { return r2.int64(0); }, 3).size()); }, 3);
  });
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(*nested, (std::vector<std::int64_t>{3, 4, 5}));
}

TEST_F(StoreTest, OperationsFromManyThreadsAreSerialised) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        // The value is read, raised in C++ and written back by separate statements. The count
        // comes out right only if no other thread gets between the read and the write, so the
        // handle must be held for the whole transaction.
        auto r = db->transact([&](Conn& c) -> Status {
          auto v = c.query_opt("SELECT value FROM settings WHERE key='n'", [](const Row& r) { return r.text(0); });
          int n = v ? std::stoi(*v) : 0;
          c.execute("INSERT INTO settings (key, value) VALUES ('n', ?1) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                    std::to_string(n + 1));
          return {};
        });
        EXPECT_TRUE(r.ok()) << t << " " << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads with 50 rounds each make 400; a lost update would leave a smaller number.
  EXPECT_EQ(vorda::store::get_setting(*db, "n").value_or({}), std::optional<std::string>("400"));
}

}  // namespace

namespace {

TEST_F(StoreTest, AWriterOfAnotherConnectionIsWaitedFor) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the store's own write has to wait until this
  // connection commits.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('other', '1');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  // The clock starts before the other writer can let go, so the time measured is never
  // shorter than its hold, however late this thread runs.
  auto start = std::chrono::steady_clock::now();
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Starts while the other connection still holds the lock, or will hold it for the rest of its
  // 300 ms. Without a wait the write would fail with a busy error.
  auto r = vorda::store::set_setting(*db, "mine", "1");
  auto waited = std::chrono::steady_clock::now() - start;
  // The thread uses the connection, so it must have finished before the connection is closed.
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(r.ok()) << r.error();
  // The limit lies 50 ms below the hold, so it tells a real wait from none without needing an
  // exact time.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_TRUE(vorda::store::get_setting(*db, "other").value_or({}).has_value());
}

// A statement of work that has been called off ends at its next look with SQLite's own text,
// and the handle serves on; work under a flag not raised, or under none, runs to its end.
TEST_F(StoreTest, AStatementOfWorkCalledOffStops) {
  auto count = [&](const char* sql) {
    return db->run([&](Conn& c) -> Result<std::int64_t> { return c.query_int(sql); });
  };
  // The recursion has no end condition, so nothing but the cancellation can stop it; if that did
  // not work, the join below would wait forever.
  const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT COUNT(*) FROM n";
  const char* finite =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT COUNT(*) FROM n";
  auto flag = std::make_shared<vorda::cancel::Flag>();
  // Starts as a success, so a thread that never stored its result fails the check. It is read only
  // after the join, when the thread has finished writing it.
  Result<std::int64_t> stopped = 0;
  std::thread work([&] {
    // The scope is opened on the thread that runs the statement and must be alive while it runs.
    vorda::cancel::Scope scope(flag);
    stopped = count(endless);
  });
  flag->raise();  // whether the statement has started yet or not
  work.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().find("interrupted"), std::string::npos) << stopped.error();

  auto other = std::make_shared<vorda::cancel::Flag>();
  {
    vorda::cancel::Scope scope(other);
    EXPECT_EQ(count(finite).value_or(-1), 100000);
  }
  // Run with no scope at all, on the handle whose statement was interrupted before: the raised
  // flag has no effect on later work.
  EXPECT_EQ(count(finite).value_or(-1), 100000);
}

TEST_F(StoreTest, TwoHandlesOnOneFileLoseNoUpdate) {
  // The desktop and the MCP process each have their own handle on the same file.
  auto second = vorda::store::open_db(path);
  ASSERT_TRUE(second.ok());
  // The same read, add and write back as with many threads on one handle, but here each thread has
  // a handle of its own.
  auto bump = [](vorda::store::Db& d) {
    for (int i = 0; i < 100; ++i) {
      // A lock inside one handle does not hold back the other, so it is the database transaction
      // that must keep the two apart from the read to the write. None of them may fail either: a
      // transaction that finds the file locked has to wait for its turn.
      auto r = d.transact([](Conn& c) -> Status {
        auto v = c.query_opt("SELECT value FROM settings WHERE key='n'", [](const Row& r) { return r.text(0); });
        c.execute("INSERT INTO settings (key, value) VALUES ('n', ?1) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                  std::to_string((v ? std::stoi(*v) : 0) + 1));
        return {};
      });
      EXPECT_TRUE(r.ok()) << r.error();
    }
  };
  std::thread a([&] { bump(*db); });
  std::thread b([&] { bump(**second); });
  a.join();
  b.join();
  // Two handles with 100 rounds each make 200; less would mean that one had overwritten a step of
  // the other.
  EXPECT_EQ(vorda::store::get_setting(*db, "n").value_or({}), std::optional<std::string>("200"));
}

}  // namespace

namespace vorda::testing {
namespace {

// An empty text or blob is stored as an empty value of its type, never as NULL.
TEST_F(StoreTest, EmptyTextsAndBlobsAreValuesNotNull) {
  auto r = db->run([&](store::Conn& c) -> Result<std::string> {
    // An empty string_view has a null data pointer, and SQLite stores NULL when it is bound a null
    // pointer. typeof() shows what really arrived, and the length of 0 shows that the blob is
    // empty and not absent, since length(NULL) would make the whole text NULL.
    return c.query_row(
        "SELECT typeof(?1) || ' ' || typeof(?2) || ' ' || typeof(?3) || ' ' || length(?3)",
        [](const store::Row& row) { return row.text(0); }, std::string_view{}, std::string(), store::Blob{});
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "text text blob 0");
}

}  // namespace
}  // namespace vorda::testing
