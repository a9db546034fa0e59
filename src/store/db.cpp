/*
 * Wraps SQLite for the store: open_db prepares the file, opens it and brings the schema up to date
 * behind a Db, whose Conn lends out prepared statements from a small cache. A Stmt binds values
 * and steps, and a Row reads the columns of the current result. Failures inside travel as
 * StoreError. A Row has two manners: normally a value of the wrong type throws, while in a listed
 * row it is logged and read as absent, so that one damaged field does not spoil a whole list. The
 * connection also records which rows of `notes` changed.
 */
#include "store/db.h"

#include <atomic>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "store/schema.h"
#include "util/cancel.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::store {

void fail(std::string text) { throw StoreError(std::move(text)); }

std::string sql_error_text(sqlite3* db, int rc) {
  // The connection's message is used only when it belongs to `rc`. The low byte is the primary
  // code, so plain SQLITE_BUSY (5) and the extended code 261 (5 + 256) count as the same error.
  if (db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) {
    const char* msg = sqlite3_errmsg(db);
    if (msg && *msg) return msg;
  }
  int code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection remembers a different error, so its code would mislead; `rc` itself is
  // described instead.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  return fmt::format("Error code {}: {}", code, sqlite3_errstr(code));
}

std::string not_found_text(const std::string& error, std::string_view what) {
  // Only the exact no-rows text is reworded, for example to "Note not found." for "Note"; other
  // errors pass through unchanged.
  if (error == kNoRowsText) return fmt::format("{} not found.", what);
  return error;
}

// ---------------------------------------------------------------------------- Row

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Where text stops being valid UTF-8, told the way the UTF-8 check of the column reader
// words it ("invalid utf-8 sequence of 1 bytes from index 3"); empty when valid.
std::string utf8_problem(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII, eight bytes at a time.
    std::uint64_t word;
    // A byte above 0x7F has its top bit set, so the mask is zero only when all eight bytes are
    // ASCII. The memcpy makes the read valid at an unaligned address.
    if (n - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the invalid case, as
    // do stray continuation bytes and anything above 0xF4.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // The narrower bounds hold for the second byte only: after E0 and F0 they shut out overlong
      // forms, after ED the surrogates, and after F4 anything past U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k <= need; ++k) {
      // The text ends inside a character: E2 82 at the very end is reported as incomplete from the
      // index of E2.
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      unsigned char c = s[i + k];
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // `k` counts the bytes that were still good: E2 28 at index 3 gives "1 bytes from index 3",
      // and E2 82 28 gives "2 bytes".
      if (c < l || c > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += need + 1;
  }
  return {};
}

// The fields of listed rows already logged as unreadable, each once per process: "table, id,
// column". A damaged library logs at most this many; the rest are only counted out once.
constexpr std::size_t kMostLoggedFields = 10000;

// Writes `what` of a listed row's field unless that field was logged before.
void log_field_once(const std::string& key, const std::string& what) {
  // Allocated once and not deleted, so it is still there for threads that log while the process
  // exits.
  static auto* const seen = new std::pair<std::mutex, std::unordered_set<std::string>>();
  {
    std::lock_guard lock(seen->first);
    if (seen->second.size() > kMostLoggedFields) return;
    if (seen->second.size() == kMostLoggedFields) {
      seen->second.insert({});
      log::get("store")->warn("more unreadable fields of listed rows are not logged");
      return;
    }
    // insert answers false in `second` when the key is already there, which means this field has
    // been logged.
    if (!seen->second.insert(key).second) return;
  }
  // Written after the lock is released, so a slow log does not hold up other threads at this
  // point.
  log::get("store")->warn("{}", what);
}

// How a log names a value: a text in quotes (U+FFFD for its bad bytes, at most 200
// characters), a number as it is, another value by its storage class.
std::string value_for_log(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_TEXT: {
      // The text must be asked for before its byte count, since fetching it may convert the value
      // and change the length.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      const std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      return fmt::format("\"{}\"", text::cut_chars(text::lossy_utf8(v), 200));
    }
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return fmt::format("{}", sqlite3_column_double(st, i));
    default:
      return fmt::format("({})", type_name(sqlite3_column_type(st, i)));
  }
}

}  // namespace

void Row::wrong_type(int i) const {
  const char* name = sqlite3_column_name(st_, i);
  fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type(i)), i, name ? name : ""));
}

namespace {

// "notes row "n1"": the table of column `i` (when it is a column of one) and the row's id.
std::string row_for_log(sqlite3_stmt* st, int i, int id_column) {
  // Null for a computed column such as COUNT(*). The call exists only in an SQLite built with
  // column metadata.
  const char* table = sqlite3_column_table_name(st, i);
  const std::string id = value_for_log(st, id_column);
  return table ? fmt::format("{} row {}", table, id) : fmt::format("row {}", id);
}

std::string column_name(sqlite3_stmt* st, int i) {
  const char* name = sqlite3_column_name(st, i);
  return name ? name : "";
}

}  // namespace

void Row::log_unreadable(int i, std::string_view how) const {
  const std::string row = row_for_log(st_, i, listed_id_);
  const std::string column = column_name(st_, i);
  // The key leaves out `how`, so a field is logged once even if it is later unreadable in another
  // way. The separator keeps the row and column parts apart.
  log_field_once(row + '\x1f' + column, fmt::format("{}: {} {}", row, column, how));
}

void Row::absent(int i, std::string_view wanted) const {
  log_unreadable(i, fmt::format("holds {}, not {}; it counts as absent", type_name(type(i)), wanted));
}

void Row::note_unreadable(int i, std::string_view wanted) const {
  // Outside a listed row this does nothing, neither logging nor throwing, so the caller has to
  // deal with the missing value itself.
  if (!listed()) return;
  absent(i, wanted);
}

// Callers that list rows use the answer to drop a row whose id cannot be used as text. A row that
// is not listed answers true without a look at its id, because reading the id there throws on its
// own.
bool Row::id_readable() const {
  if (!listed()) return true;
  if (type(listed_id_) == SQLITE_TEXT) {
    auto p = sqlite3_column_text(st_, listed_id_);
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, listed_id_));
    if (utf8_problem(p, n).empty()) return true;
  }
  const std::string row = row_for_log(st_, listed_id_, listed_id_);
  const std::string column = column_name(st_, listed_id_);
  log_field_once(row + '\x1f' + column,
                 fmt::format("{}: its id ({}) is not UTF-8 text; the row is left out", row, column));
  return false;
}

// The quiet reader: NULL, another type and bad UTF-8 all give nullopt, with no log line and no
// exception, in listed rows too.
std::optional<std::string> Row::try_text(int i) const {
  if (type(i) != SQLITE_TEXT) return std::nullopt;
  auto p = sqlite3_column_text(st_, i);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, i));
  if (!utf8_problem(p, n).empty()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string Row::text(int i) const { return std::string(text_view(i)); }

// The view points into SQLite's own memory and ends with the next step, reset or finalize of the
// statement; text() makes a copy that lasts. NULL counts as a wrong type here, so nullable columns
// need opt_text.
std::string_view Row::text_view(int i) const {
  if (type(i) != SQLITE_TEXT) {
    if (!listed()) wrong_type(i);
    absent(i, "Text");
    return {};
  }
  auto p = sqlite3_column_text(st_, i);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, i));
  const std::string_view stored(reinterpret_cast<const char*>(p), n);
  std::string bad = utf8_problem(p, n);
  if (bad.empty()) return stored;
  if (!listed()) fail(fmt::format("Conversion error from type Text at index: {}, {}", i, bad));
  log_unreadable(i, fmt::format("is not UTF-8 ({}); it is shown with U+FFFD in place of the bad bytes", bad));
  // The mended copy needs an owner for the returned view to point to. Adding at the front leaves
  // earlier strings where they are, so views handed out before remain valid.
  mended_.push_front(text::lossy_utf8(stored));
  return mended_.front();
}

std::optional<std::string> Row::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  // NULL has already been answered without a log line. In a row that is not listed, a wrong type
  // goes on to text(), which throws.
  if (listed() && type(i) != SQLITE_TEXT) {
    absent(i, "Text");
    return std::nullopt;
  }
  return text(i);
}

std::int64_t Row::int64(int i) const {
  if (type(i) != SQLITE_INTEGER) {
    if (!listed()) wrong_type(i);
    absent(i, "Integer");
    return 0;
  }
  return sqlite3_column_int64(st_, i);
}

std::optional<std::int64_t> Row::opt_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  if (listed() && type(i) != SQLITE_INTEGER) {
    absent(i, "Integer");
    return std::nullopt;
  }
  return int64(i);
}

std::optional<std::int64_t> Row::try_int64(int i) const {
  if (type(i) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st_, i);
}

double Row::real(int i) const {
  int t = type(i);
  // A whole number may be stored as an integer, so both number types are accepted; beyond 2^53 the
  // conversion may round.
  if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(st_, i));
  if (t != SQLITE_FLOAT) {
    if (!listed()) wrong_type(i);
    absent(i, "Real");
    return 0;
  }
  return sqlite3_column_double(st_, i);
}

std::optional<double> Row::opt_real(int i) const {
  if (is_null(i)) return std::nullopt;
  if (listed() && type(i) != SQLITE_INTEGER && type(i) != SQLITE_FLOAT) {
    absent(i, "Real");
    return std::nullopt;
  }
  return real(i);
}

Blob Row::blob(int i) const {
  if (type(i) != SQLITE_BLOB) {
    if (!listed()) wrong_type(i);
    absent(i, "Blob");
    return {};
  }
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_, i));
  // SQLite gives a null pointer for a blob of zero length, which is a valid empty value.
  return p ? Blob(p, p + n) : Blob{};
}

// Gives the bytes without copying, so the span must not be used after the statement steps on or is
// reset. NULL gives nullopt, while an empty blob gives an empty span. A wrong type gives nullopt
// even in a row that is not listed, where blob() would throw.
std::optional<std::span<const std::uint8_t>> Row::blob_bytes(int i) const {
  const int t = type(i);
  if (t == SQLITE_NULL) return std::nullopt;
  if (t != SQLITE_BLOB) {
    note_unreadable(i, "Blob");
    return std::nullopt;
  }
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  return std::span<const std::uint8_t>(p, p ? static_cast<std::size_t>(sqlite3_column_bytes(st_, i)) : 0);
}

std::optional<Blob> Row::opt_blob(int i) const {
  if (is_null(i)) return std::nullopt;
  if (listed() && type(i) != SQLITE_BLOB) {
    absent(i, "Blob");
    return std::nullopt;
  }
  return blob(i);
}

// ---------------------------------------------------------------------------- Stmt

Stmt::Stmt(Stmt&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)),
      st_(std::exchange(o.st_, nullptr)),
      db_(o.db_),
      cached_(o.cached_),
      listed_id_(o.listed_id_) {}

Stmt::~Stmt() {
  // A Stmt that was moved from holds no statement and has nothing to return.
  if (!st_) return;
  // A cached statement belongs to the connection's cache and goes back there, so a Stmt must not
  // outlive its Conn; an uncached one is owned here.
  if (cached_ && conn_) {
    conn_->give_back(st_);
  } else {
    sqlite3_finalize(st_);
  }
}

namespace {
void check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) fail(sql_error_text(db, rc));
}
}  // namespace

// SQLite binds a null data pointer as NULL; an empty text or blob must stay a value.
void Stmt::bind(int idx, std::string_view v) {
  const char* data = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite take its own copy at once, so the caller's text may end before
  // the statement runs.
  check_bind(db_, sqlite3_bind_text64(st_, idx, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Stmt::bind(int idx, std::int64_t v) { check_bind(db_, sqlite3_bind_int64(st_, idx, v)); }
void Stmt::bind(int idx, double v) { check_bind(db_, sqlite3_bind_double(st_, idx, v)); }
void Stmt::bind(int idx, std::nullopt_t) { check_bind(db_, sqlite3_bind_null(st_, idx)); }
void Stmt::bind(int idx, const Blob& v) { bind(idx, BlobView{std::span<const std::uint8_t>(v)}); }
void Stmt::bind(int idx, BlobView v) {
  if (v.bytes.empty()) {
    // An empty span may carry a null pointer, which would be bound as NULL; a zero-length zeroblob
    // stays a blob.
    check_bind(db_, sqlite3_bind_zeroblob(st_, idx, 0));
    return;
  }
  check_bind(db_, sqlite3_bind_blob64(st_, idx, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
}

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message is taken before the reset, which is another call on the connection. The reset ends
  // the failed run, so the statement holds no lock and can be used again.
  std::string text = sql_error_text(db_, rc);
  sqlite3_reset(st_);
  fail(std::move(text));
}

std::int64_t Stmt::exec() {
  while (step()) {
  }
  // Rows changed by the latest INSERT, UPDATE or DELETE on this connection. After another kind of
  // statement this is still the earlier count, so it means something only for those three.
  return sqlite3_changes64(db_);
}

// ---------------------------------------------------------------------------- Conn

// SQLite's pre-update hook, which Debian's SQLite is built with (the header declares it only
// where the build defines SQLITE_ENABLE_PREUPDATE_HOOK). Unlike the update hook it is told of
// every row a statement removes, also when a DELETE without WHERE empties the table at once
// (SQLite then deletes row by row) and when a REPLACE removes a conflicting row.
extern "C" void* sqlite3_preupdate_hook(sqlite3*,
                                        void (*)(void*, sqlite3*, int, const char*, const char*, sqlite3_int64,
                                                 sqlite3_int64),
                                        void*);

Conn::Conn(sqlite3* db) : db_(db) {
  if (!db_) return;
  // SQLite keeps `this` for the hook and the busy handler, so the Conn must stay at its address
  // while the connection is open.
  sqlite3_preupdate_hook(db_, &Conn::on_row_change, this);
  set_lock_wait(kBusyTimeoutMs);
}

void Conn::set_lock_wait(int ms) {
  lock_wait_ms_ = ms;
  // Installing a handler replaces the former one. The limit is read from the Conn at each call,
  // not stored with the handler.
  sqlite3_busy_handler(db_, &Conn::on_busy, this);
}

// Called by SQLite when a lock is held elsewhere, with `count` the number of earlier calls for the
// same wait. 1 means try again, 0 gives up and lets the statement fail as busy.
int Conn::on_busy(void* self, int count) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  // Looked at before each sleep, so called-off work stops waiting after one delay, at most 100 ms.
  if (cancel::requested()) return 0;
  const int limit = static_cast<const Conn*>(self)->lock_wait_ms_;
  int delay = count < kSteps ? kDelays[count] : kDelays[kSteps - 1];
  // The time slept so far is worked out from `count`: at 3 it is 1+2+5 = 8 ms, at 12 it is 228+100
  // = 328 ms. kTotals must therefore remain the running sums of kDelays.
  const int waited = count < kSteps ? kTotals[count] : kTotals[kSteps - 1] + kDelays[kSteps - 1] * (count - kSteps + 1);
  // The last sleep is cut to the limit: with 250 ms allowed and 228 waited, the delay is 22
  // instead of 100. The next call finds nothing left and gives up.
  if (waited + delay > limit) delay = limit - waited;
  if (delay <= 0) return 0;
  sqlite3_sleep(delay);
  return 1;
}

void Conn::on_row_change(void* self, sqlite3*, int op, const char* database, const char* table, sqlite3_int64 old_rowid,
                         sqlite3_int64 new_rowid) {
  // Tables of the same name in temporary or attached databases do not count.
  if (std::strcmp(table, "notes") != 0 || std::strcmp(database, "main") != 0) return;
  auto* c = static_cast<Conn*>(self);
  auto record = [&](std::int64_t rowid) {
    // The counter and the log grow together, so the log always holds the latest entries up to the
    // counter; note_rows_changed_since depends on that. A change that is rolled back later remains
    // in both.
    ++c->note_changes_;
    c->note_change_log_.push_back(rowid);
    if (c->note_change_log_.size() > kKeptNoteChanges) c->note_change_log_.pop_front();
  };
  // An insert has no meaningful old rowid and a delete no new one.
  record(op == SQLITE_INSERT ? new_rowid : old_rowid);
  // An UPDATE that moves a row touches two rowids, and both must be looked at again, so it counts
  // as two changes.
  if (op == SQLITE_UPDATE && new_rowid != old_rowid) record(new_rowid);
}

Conn::NoteRowChanges Conn::note_rows_changed_since(std::uint64_t seen) const {
  NoteRowChanges out;
  out.through = note_changes_;
  // The counter's value just before the oldest kept entry: 10 changes with 4 kept give 6.
  const std::uint64_t kept_from = note_changes_ - note_change_log_.size();
  // Before `kept_from` entries have been dropped, and a number past the counter cannot come from
  // this connection's count. Either way the caller must reread everything and go on from
  // `through`.
  if (seen < kept_from || seen > note_changes_) {
    out.complete = false;
    return out;
  }
  // With `kept_from` 6 and `seen` 8, the first two entries are skipped and changes 9 and 10 are
  // returned. `seen` equal to the counter gives an empty, complete answer. A rowid changed twice
  // appears twice.
  out.rowids.assign(note_change_log_.begin() + static_cast<std::ptrdiff_t>(seen - kept_from), note_change_log_.end());
  return out;
}

Conn::~Conn() {
  // Cached statements are finalized before the close; sqlite3_close_v2 puts off the real close
  // while any statement is still open.
  for (auto& e : cache_) sqlite3_finalize(e.st);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
}

Stmt Conn::prepare(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    // A statement in use is passed over, because sharing it would disturb the run in progress.
    // Nested use of the same text therefore gets a second statement.
    if (!it->in_use && it->sql == sql) {
      // The front is the most recently used end; the clean-up below drops from the back.
      cache_.splice(cache_.begin(), cache_, it);
      cache_.front().in_use = true;
      Stmt s(this, cache_.front().st, true);
      s.db_ = db_;
      return s;
    }
  }
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) fail(sql_error_text(db_, rc));
  // SQLite reports success but gives no statement for text that is blank or only a comment.
  if (!st) fail("the statement is empty");
  // Make room: drop the least recently used statements that nobody holds.
  for (auto it = cache_.end(); cache_.size() >= kStatementCacheSize && it != cache_.begin();) {
    // The walk starts past the end, so it steps back first; after an erase `it` stands behind the
    // removed entry and the next step back reaches its predecessor.
    --it;
    if (!it->in_use) {
      sqlite3_finalize(it->st);
      it = cache_.erase(it);
    }
  }
  // When every cached statement is in use there is no room, and the new one lives outside the
  // cache until its Stmt finalizes it.
  bool cached = cache_.size() < kStatementCacheSize;
  if (cached) cache_.push_front(CacheEntry{std::string(sql), st, true});
  Stmt s(this, st, cached);
  s.db_ = db_;
  return s;
}

void Conn::give_back(sqlite3_stmt* st) noexcept {
  sqlite3_reset(st);
  // A reset keeps the bound values, so they are cleared here; otherwise the next user could run
  // with an old parameter, and large texts would stay in memory.
  sqlite3_clear_bindings(st);
  for (auto& e : cache_) {
    if (e.st == st) {
      e.in_use = false;
      return;
    }
  }
  sqlite3_finalize(st);
}

void Conn::execute_batch(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is SQLite's memory: it is copied first and freed before fail throws. Statements
    // of the batch that ran before the failing one are undone only by a surrounding transaction.
    std::string text = msg && *msg ? std::string(msg) : sql_error_text(db_, rc);
    sqlite3_free(msg);
    fail(std::move(text));
  }
  sqlite3_free(msg);
}

void Conn::roll_back(bool outer, const std::string& sp) noexcept {
  if (outer) {
    // SQLite ends the transaction by itself on some errors, such as a full disk, and a second
    // ROLLBACK would fail.
    if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  } else {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is released too; the
    // outer transaction goes on.
    std::string s = "ROLLBACK TO " + sp + "; RELEASE " + sp;
    sqlite3_exec(db_, s.c_str(), nullptr, nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------- Db

Db::Db(sqlite3* raw, std::filesystem::path path) : conn_(raw), path_(std::move(path)) {
  // Numbers start at 1 and are not reused within the process, so two handles can be told apart
  // even if one takes the address of a freed one.
  static std::atomic<std::uint64_t> next{1};
  serial_ = next.fetch_add(1);
}

namespace {

bool is_plain_file_name(const std::string& path) {
  // In-memory and temporary databases and "file:" names are not paths to a file of that name, so
  // the permission steps leave them alone.
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

// The database and its companion files are the owner's alone: they hold tokens and keys.
void make_private(const std::string& path) {
  if (!is_plain_file_name(path)) return;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = path + suffix;
    struct stat sb {};
    // A missing file, anything but a regular file, and a file of another user are passed over.
    if (::stat(p.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid()) continue;
    // Changed only if group or others have some right: 0644 becomes 0600, while 0400 stays as it
    // is.
    if ((sb.st_mode & 0077) != 0) ::chmod(p.c_str(), 0600);
  }
}

void create_private_file(const std::string& path) {
  if (!is_plain_file_name(path)) return;
  // O_EXCL leaves an existing database untouched. A failure is ignored here, as the open that
  // follows reports it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<std::shared_ptr<Db>> open_db(const std::string& path) {
  // SQLite reads the path as a C string and would stop at the nul, opening a different file. "a",
  // nul, "b" is refused with position 1.
  if (auto nul = path.find('\0'); nul != std::string::npos) {
    return err(fmt::format("nul byte found in provided data at position: {}", nul));
  }
  // Must come before SQLite opens the file, which would create it with rights for others as the
  // umask allows. make_private then covers files from earlier runs.
  create_private_file(path);
  make_private(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sql_error_text(raw, rc);
    // SQLite usually hands out a handle even when opening fails, and it has to be closed; the
    // error text is read from it first.
    sqlite3_close_v2(raw);
    return err(std::move(text));
  }
  sqlite3_extended_result_codes(raw, 1);
  // A statement run for work that has been called off (util/cancel.h) stops at its next
  // look, with "interrupted": a scan of a large library does not run on for a client gone.
  sqlite3_progress_handler(raw, kCancelLookSteps, [](void*) { return cancel::requested() ? 1 : 0; }, nullptr);
  // The handle's connection waits for locks (Conn::set_lock_wait) from here on, through the
  // whole script, so that switching the journal mode and the upgrades wait for the other
  // process instead of failing at once, and stop waiting when the work is called off.
  auto db = std::make_shared<Db>(raw, std::filesystem::path(path));
  Status schema = db->run([](Conn& c) { return apply_schema(c); });
  // Returning drops the only reference to `db`, which closes the connection.
  if (!schema.ok()) return std::move(schema).take_error();
  // Repeated because applying the schema may have created companion files, such as the write-ahead
  // log.
  make_private(path);
  Status pruned = db->run([](Conn& c) { return prune_at_open(c); });
  // A failed pruning is only logged: the database is usable without it, unlike one whose schema
  // could not be applied.
  if (!pruned.ok()) log::get("store")->warn("pruning at open failed: {}", pruned.error());
  return db;
}

std::filesystem::path db_path(const std::filesystem::path& folder) {
  // The first name that exists wins, so the order matters when a folder holds several. With none
  // of them, the name returned last is the one a new database gets.
  for (const char* name : {"vorda.db", "brimcote.db", "fenlow.db"}) {
    std::error_code ec;
    // The error code form does not throw; a folder that cannot be looked into counts as not
    // holding the file.
    if (std::filesystem::exists(folder / name, ec)) return folder / name;
  }
  return folder / "vorda.db";
}

}  // namespace vorda::store
