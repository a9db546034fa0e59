// The store handle: one SQLite connection per process behind one poisonable lock.
//
// Every store operation runs as `db.run(...)` (one hold of the lock) or, when it runs
// more than one statement or reads and then writes, as `db.transact(...)` (one hold of
// the lock and one `BEGIN IMMEDIATE ... COMMIT`, rolled back on failure). Inside, the
// operation works on `Conn`; a database failure is thrown as `StoreError` and turned
// into the operation's error text at the edge of `run`. Any other exception leaves the
// lock poisoned: every later operation answers "poisoned lock: another task failed inside".
//
//   Result<std::optional<std::string>> get_setting(Db& db, const std::string& key) {
//     return db.run([&](Conn& c) {
//       return c.query_opt("SELECT value FROM settings WHERE key=?1",
//                          [](const Row& r) { return r.text(0); }, key);
//     });
//   }
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <forward_list>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/poison_mutex.h"
#include "util/result.h"

namespace vorda::store {

inline constexpr const char* kNoRowsText = "Query returned no rows";
inline constexpr int kBusyTimeoutMs = 15000;
// How many virtual machine steps a statement takes between two looks at whether its work has
// been called off.
inline constexpr int kCancelLookSteps = 1000;
inline constexpr std::size_t kStatementCacheSize = 16;
// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
inline constexpr int kOpenFlags = 0x8046;

// A database failure inside a store operation; `run` turns it into the error text.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(std::string text, bool no_rows = false)
      : std::runtime_error(text), text_(std::move(text)), no_rows_(no_rows) {}
  const std::string& text() const { return text_; }
  bool no_rows() const { return no_rows_; }

 private:
  std::string text_;
  bool no_rows_;
};

[[noreturn]] void fail(std::string text);

// The text of a failure SQLite reported on `db` with result code `rc`.
std::string sql_error_text(sqlite3* db, int rc);
// "{} not found." for the no-rows text, the text itself otherwise.
std::string not_found_text(const std::string& error, std::string_view what);

// A blob argument or value: the bytes as stored.
using Blob = std::vector<std::uint8_t>;
struct BlobView {
  std::span<const std::uint8_t> bytes;
};

// The current row of a statement. Columns are read by position with a fixed type.
//
// A strict row (the default) fails a read of a value of another storage class with "Invalid
// column type {} at index: {}, name: {}", and a text read of text that is not UTF-8 with
// "Conversion error from type Text at index: {}, {}".
//
// A listed row (Stmt::read_listed) is a row of a list, a search or a graph, where one damaged
// field must not cost the whole answer: a value that cannot be read as its type counts as
// absent (the empty text, 0, no value of an optional read), and text that is not UTF-8 reads
// with U+FFFD in place of each bad sequence. The row's table, id and column are logged once
// per process. Whatever is read so is for showing only: no write may store it back.
class Row {
 public:
  // `listed_id`: for a listed row, the column holding the row's id; kStrictRow for a strict one.
  static constexpr int kStrictRow = -1;
  Row(sqlite3_stmt* st, sqlite3* db, int listed_id = kStrictRow) : st_(st), db_(db), listed_id_(listed_id) {}

  int type(int i) const { return sqlite3_column_type(st_, i); }
  bool is_null(int i) const { return type(i) == SQLITE_NULL; }
  bool listed() const { return listed_id_ != kStrictRow; }

  std::string text(int i) const;                     // TEXT in valid UTF-8 only
  std::string_view text_view(int i) const;           // the same, valid until the next step
                                                     // (a listed row's U+FFFD form: while the row lives)
  std::optional<std::string> opt_text(int i) const;  // NULL gives absent
  std::int64_t int64(int i) const;                   // INTEGER only
  std::optional<std::int64_t> opt_int64(int i) const;
  double real(int i) const;  // REAL, or INTEGER widened
  std::optional<double> opt_real(int i) const;
  Blob blob(int i) const;  // BLOB only
  std::optional<Blob> opt_blob(int i) const;
  // A BLOB's bytes where SQLite holds them (valid until the next step), for a column that
  // holds a BLOB or nothing (a stored vector): none for NULL, and none, never an error, for a
  // value of another storage class (TEXT written by another program, a number), which a
  // listed row logs as an unreadable field.
  std::optional<std::span<const std::uint8_t>> blob_bytes(int i) const;

  // Lenient reads: the value when it has the type, else absent (never fails, never logs).
  std::optional<std::string> try_text(int i) const;
  std::optional<std::int64_t> try_int64(int i) const;

  // Whether a listed row's id is text in UTF-8; when not, the row is logged (once) as left
  // out, and its reader leaves it out: nothing could find it again by that id. A strict row's
  // id is read as its reader reads it (true).
  bool id_readable() const;
  // Logs (once, as any unreadable field of a listed row) that column `i` does not hold what
  // its reader takes, `wanted` the storage class it reads ("Blob"), and that it counts as
  // absent. For readers that look at the storage class themselves.
  void note_unreadable(int i, std::string_view wanted) const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  [[noreturn]] void wrong_type(int i) const;
  // Logs once "{table} row {id}: {column} {how}" of a listed row's column `i`.
  void log_unreadable(int i, std::string_view how) const;
  // A listed row's value of column `i` that does not read as `wanted`: logged, absent.
  void absent(int i, std::string_view wanted) const;
  sqlite3_stmt* st_;
  sqlite3* db_;
  int listed_id_;
  // The U+FFFD forms of a listed row's texts, kept for the views of them until the row goes.
  mutable std::forward_list<std::string> mended_;
};

class Conn;

// A prepared statement borrowed from the connection's statement cache; it goes back
// (reset, bindings cleared) when the handle is destroyed.
class Stmt {
 public:
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  void bind(int idx, std::string_view v);
  void bind(int idx, const std::string& v) { bind(idx, std::string_view(v)); }
  void bind(int idx, const char* v) { bind(idx, std::string_view(v)); }
  void bind(int idx, std::int64_t v);
  void bind(int idx, int v) { bind(idx, static_cast<std::int64_t>(v)); }
  void bind(int idx, unsigned v) { bind(idx, static_cast<std::int64_t>(v)); }
  void bind(int idx, bool v) { bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
  void bind(int idx, double v);
  void bind(int idx, std::nullopt_t);
  void bind(int idx, const Blob& v);
  void bind(int idx, BlobView v);
  template <class T>
  void bind(int idx, const std::optional<T>& v) {
    if (v)
      bind(idx, *v);
    else
      bind(idx, std::nullopt);
  }
  template <class... A>
  void bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
  }

  // Steps once: true while a row is available, false when done.
  bool step();
  // Runs to completion; answers the number of rows changed.
  std::int64_t exec();
  // The rows are read as a list, a search or a graph reads them (see Row), column `id_column`
  // holding each row's id.
  void read_listed(int id_column) { listed_id_ = id_column; }
  Row row() const { return Row(st_, db_, listed_id_); }
  sqlite3_stmt* raw() const { return st_; }

 private:
  friend class Conn;
  Stmt(Conn* conn, sqlite3_stmt* st, bool cached) : conn_(conn), st_(st), db_(nullptr), cached_(cached) {}
  Conn* conn_;
  sqlite3_stmt* st_;
  sqlite3* db_;
  bool cached_;
  int listed_id_ = Row::kStrictRow;
};

// The connection as a store operation sees it while it holds the lock.
class Conn {
 public:
  explicit Conn(sqlite3* db);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  sqlite3* handle() const { return db_; }

  Stmt prepare(std::string_view sql);

  template <class... A>
  std::int64_t execute(std::string_view sql, const A&... args) {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    return st.exec();
  }

  // Runs several statements separated by ";" (no parameters).
  void execute_batch(const std::string& sql);

  // One-row read: the first row through `map`; no row fails with "Query returned no rows".
  template <class M, class... A>
  auto query_row(std::string_view sql, M&& map, const A&... args) -> std::invoke_result_t<M, const Row&> {
    auto r = query_opt(sql, std::forward<M>(map), args...);
    if (!r) throw StoreError(kNoRowsText, true);
    return std::move(*r);
  }

  template <class M, class... A>
  auto query_opt(std::string_view sql, M&& map, const A&... args)
      -> std::optional<std::invoke_result_t<M, const Row&>> {
    Stmt st = prepare(sql);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    return map(st.row());
  }

  template <class M, class... A>
  auto query_all(std::string_view sql, M&& map, const A&... args) -> std::vector<std::invoke_result_t<M, const Row&>> {
    std::vector<std::invoke_result_t<M, const Row&>> out;
    Stmt st = prepare(sql);
    st.bind_all(args...);
    while (st.step()) out.push_back(map(st.row()));
    return out;
  }

  // Each row of a list, a search or a graph through `each`: the rows are read listed (see Row),
  // column `id_column` holding each row's id, and a row whose id does not read is left out.
  template <class F, class... A>
  void each_listed(std::string_view sql, int id_column, F&& each, const A&... args) {
    Stmt st = prepare(sql);
    st.read_listed(id_column);
    st.bind_all(args...);
    while (st.step()) {
      const Row r = st.row();
      if (r.id_readable()) each(r);
    }
  }
  // As query_all and query_opt for a list, a search or a graph, read as each_listed reads them.
  template <class M, class... A>
  auto query_listed(std::string_view sql, int id_column, M&& map, const A&... args)
      -> std::vector<std::invoke_result_t<M, const Row&>> {
    std::vector<std::invoke_result_t<M, const Row&>> out;
    each_listed(sql, id_column, [&](const Row& r) { out.push_back(map(r)); }, args...);
    return out;
  }
  template <class M, class... A>
  auto query_listed_opt(std::string_view sql, int id_column, M&& map, const A&... args)
      -> std::optional<std::invoke_result_t<M, const Row&>> {
    Stmt st = prepare(sql);
    st.read_listed(id_column);
    st.bind_all(args...);
    if (!st.step()) return std::nullopt;
    const Row r = st.row();
    if (!r.id_readable()) return std::nullopt;
    return map(r);
  }

  // The single integer of a count query.
  template <class... A>
  std::int64_t query_int(std::string_view sql, const A&... args) {
    return query_row(sql, [](const Row& r) { return r.int64(0); }, args...);
  }

  // The rows of `notes` this connection inserted, updated or deleted (committed or not) after
  // the first `seen` of them, by rowid, for caches of what was read from the table: `through`
  // is the count to ask from next time. Not `complete` when more changed since than are
  // kept one by one (the cache then reads everything again). Changes that other connections
  // commit are not here (PRAGMA data_version tells of those).
  struct NoteRowChanges {
    std::uint64_t through = 0;
    bool complete = true;
    std::vector<std::int64_t> rowids;
  };
  NoteRowChanges note_rows_changed_since(std::uint64_t seen) const;
  std::uint64_t note_rows_changed() const { return note_changes_; }

  // How long, at most, a statement waits for a lock another connection holds (kBusyTimeoutMs
  // unless set otherwise), in SQLite's own steps (1, 2, 5 … 100 ms, then 100 ms at a time); the
  // wait ends early when the work waiting has been called off (util/cancel.h). Setting it also
  // puts this wait back in place of SQLite's own, which a PRAGMA busy_timeout installs.
  void set_lock_wait(int ms);
  int lock_wait() const { return lock_wait_ms_; }

  std::int64_t changes() const { return sqlite3_changes64(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

  // Runs f(*this) inside one transaction: "BEGIN IMMEDIATE" ... "COMMIT" at the outside,
  // a savepoint when a transaction is already open. A failure (a thrown StoreError, any
  // other exception, or an error Result) rolls everything back.
  template <class F>
  auto transaction(F&& f) -> decltype(f(std::declval<Conn&>())) {
    const bool outer = !in_transaction();
    const std::string sp = "vorda_sp" + std::to_string(++savepoint_depth_);
    struct Depth {
      int& d;
      ~Depth() { --d; }
    } depth{savepoint_depth_};
    execute_batch(outer ? std::string("BEGIN IMMEDIATE") : "SAVEPOINT " + sp);
    try {
      auto r = f(*this);
      if (r.ok()) {
        execute_batch(outer ? std::string("COMMIT") : "RELEASE " + sp);
      } else {
        roll_back(outer, sp);
      }
      return r;
    } catch (...) {
      roll_back(outer, sp);
      throw;
    }
  }

 private:
  friend class Stmt;
  void roll_back(bool outer, const std::string& sp) noexcept;
  void give_back(sqlite3_stmt* st) noexcept;

  struct CacheEntry {
    std::string sql;
    sqlite3_stmt* st;
    bool in_use;
  };
  static void on_row_change(void* self, sqlite3* db, int op, const char* database, const char* table,
                            sqlite3_int64 old_rowid, sqlite3_int64 new_rowid);
  static int on_busy(void* self, int count);
  static constexpr std::size_t kKeptNoteChanges = 4096;

  sqlite3* db_;
  std::list<CacheEntry> cache_;  // most recently used first
  int savepoint_depth_ = 0;
  int lock_wait_ms_ = kBusyTimeoutMs;
  std::uint64_t note_changes_ = 0;
  std::deque<std::int64_t> note_change_log_;  // the last kKeptNoteChanges, oldest first
};

// One view of the file for the statements of a scope: a deferred transaction that only reads
// (its first statement fixes what every later one sees, whatever other processes commit
// meanwhile), ended with the scope. Inside a transaction already open it does nothing.
class ReadView {
 public:
  explicit ReadView(Conn& c) : c_(c), mine_(!c.in_transaction()) {
    if (mine_) c_.execute_batch("BEGIN");
  }
  ~ReadView() {
    if (!mine_ || !c_.in_transaction()) return;
    if (sqlite3_exec(c_.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(c_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;

 private:
  Conn& c_;
  bool mine_;
};

// The store handle of a process.
class Db {
 public:
  Db(sqlite3* raw, std::filesystem::path path);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs op(conn) under the store lock. op returns a Result<T>; a StoreError thrown
  // inside becomes its error text; any other exception poisons the lock and propagates.
  template <class F>
  auto run(F&& op) -> decltype(op(std::declval<Conn&>())) {
    auto guard = mu_.lock();
    if (!guard.ok()) return std::move(guard).take_error();
    try {
      return op(conn_);
    } catch (const StoreError& e) {
      return err(e.text());
    }
  }

  // As run, inside one transaction (see Conn::transaction).
  template <class F>
  auto transact(F&& op) -> decltype(op(std::declval<Conn&>())) {
    return run([&](Conn& c) { return c.transaction(op); });
  }

  bool poisoned() const { return mu_.poisoned(); }
  const std::filesystem::path& path() const { return path_; }
  // A number no other handle of this process has had: caches of what was read through one
  // handle key on it (an address can be reused by a later handle).
  std::uint64_t serial() const { return serial_; }

 private:
  PoisonMutex mu_;
  Conn conn_;
  std::filesystem::path path_;
  std::uint64_t serial_;
};

// Opens (creating when missing) the database at `path`, runs the schema script and its
// upgrades, and answers the handle. A new database file is made readable by its owner
// only, as are its write-ahead log and shared-memory files.
Result<std::shared_ptr<Db>> open_db(const std::string& path);
inline Result<std::shared_ptr<Db>> open_db(const std::filesystem::path& path) { return open_db(path.string()); }

// The file name of the database in `folder`: the first of "vorda.db", "brimcote.db",
// "fenlow.db" that exists there, else "vorda.db".
std::filesystem::path db_path(const std::filesystem::path& folder);

}  // namespace vorda::store
