// The note list and a full-text match over 10,000 and 100,000 synthetic notes, each
// through the store and as the bare SQL statement on a second connection to the same file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "store/db.h"
#include "store/notes.h"
#include "store/schema.h"

namespace {

namespace fs = std::filesystem;
using vorda::store::Conn;
using vorda::store::Db;
using vorda::store::Row;

// The nine statuses, the trashed flag and the two id patterns decide which rows come back. The
// synthetic notes are all 'ready' with ids like note-7, so only the trashed flag filters here: one
// note in 20 is trashed, which leaves 9,500 of 10,000. The 15 selected columns are read by
// position in bare_list, so a change to their number needs the same change in its loop.
const char* const kListSql =
    "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n"
    "status_message, pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"
    "FROM notes\n"
    "WHERE status IN ('ready','error','pending','transcribing','summarizing','embedding','recorded','filing','filed')\n"
    "AND trashed = ?1\n"
    "AND id NOT LIKE '%::live-digest'\n"
    "AND id NOT LIKE 'board::%'\n"
    "ORDER BY pinned DESC, created_at DESC";

// LIMIT caps the rows returned, not the matching work: ORDER BY rank has to rank the matches
// before the best 50 are known.
const char* const kMatchSql =
    "SELECT note_id, title FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY rank LIMIT 50";

// Owns one benchmark database: its folder, the store's handle and the second plain connection. It
// can be moved but not copied, so that one object alone closes the connection and deletes the
// folder.
struct Fixture {
  fs::path dir;
  std::shared_ptr<Db> db;
  sqlite3* bare = nullptr;
  Fixture() = default;
  // Declaring a destructor suppresses the implicit move, so it is written out. The source's handle
  // is set to null, otherwise the local fixture that is moved into the map would close the
  // connection the map entry goes on using.
  Fixture(Fixture&& o) noexcept : dir(std::move(o.dir)), db(std::move(o.db)), bare(std::exchange(o.bare, nullptr)) {}
  // Both connections are let go before the folder is deleted. The error_code overload keeps
  // remove_all from throwing out of a destructor.
  ~Fixture() {
    if (bare) sqlite3_close(bare);
    db.reset();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// Joins n random picks with single spaces; n = 0 gives an empty string. The generator comes in by
// reference, so each call carries on the sequence and successive texts differ.
std::string words(std::mt19937& rng, int n) {
  static const char* const kWords[] = {"budget", "review", "launch", "customer", "design", "meeting", "plan",
                                       "release", "invoice", "supplier", "roadmap", "hiring", "sprint", "backlog",
                                       "metrics", "pricing", "contract", "feedback", "outage", "migration",
                                       "database", "onboarding", "quarter", "forecast", "campaign", "legal"};
  // Both bounds are inclusive, hence the minus one: 26 words give indexes 0 to 25.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kWords)) - 1);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[pick(rng)];
  }
  return out;
}

// Builds the database for a given note count on first request and returns the same one afterwards.
// Google Benchmark may call a benchmark function several times while it settles on an iteration
// count, so without the map each call would fill a new database. References into a std::map stay
// valid when another size is added. Writes by one benchmark are seen by later ones of the same
// size.
Fixture& fixture(int notes) {
  static std::map<int, Fixture> made;
  auto it = made.find(notes);
  if (it != made.end()) return it->second;
  Fixture f;
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps parallel runs apart, and the note count keeps the two sizes of one run
  // apart. An empty TMPDIR counts as unset.
  f.dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vorda-bench-" + std::to_string(::getpid()) + "-" + std::to_string(notes));
  // A folder left behind by an earlier process with the same id would otherwise bring its old
  // notes along, and the inserts below would meet them.
  fs::remove_all(f.dir);
  fs::create_directories(f.dir);
  auto db = vorda::store::open_db(f.dir / "vorda.db");
  if (!db.ok()) throw std::runtime_error(db.error());
  f.db = *db;
  // The fixed seed gives the same texts on every run with the same standard library, so timings
  // can be compared.
  std::mt19937 rng(42);
  auto st = f.db->transact([&](Conn& c) -> vorda::Status {
    for (int i = 0; i < notes; ++i) {
      std::string id = "note-" + std::to_string(i);
      std::string title = words(rng, 4);
      // The closing word runs from topic0 to topic99, so topic7 marks one note in 100: 100 of
      // 10,000 or 1,000 of 100,000. That is what the match benchmarks search for.
      std::string transcript = words(rng, 60) + " topic" + std::to_string(i % 100);
      std::string summary = words(rng, 40);
      char created[40];
      // Days stop at 28 so that every month has them. Note 30 gets 2026-07-03T06:30:00+00:00. The
      // dates do not rise with i, so the list's sort has real work, and the zero padding makes
      // text order equal time order.
      std::snprintf(created, sizeof created, "2026-%02d-%02dT%02d:%02d:00+00:00", 1 + i % 12, 1 + i % 28, i % 24,
                    i % 60);
      // Every 50th note is pinned and every 20th trashed. The two meet at multiples of 100, so of
      // 200 pinned notes in 10,000 the list shows 100.
      c.execute(
          "INSERT INTO notes (id, title, created_at, status, summary, transcript, tags_json, pinned, trashed)"
          " VALUES (?1, ?2, ?3, 'ready', ?4, ?5, '[\"work\",\"q3\"]', ?6, ?7)",
          id, title, std::string(created), summary, transcript, static_cast<std::int64_t>(i % 50 == 0),
          static_cast<std::int64_t>(i % 20 == 0));
      // The match statement reads notes_fts, not notes, so each note's text is handed to the
      // mirror as well.
      vorda::store::replace_note_fts(c, id, title, transcript, summary);
    }
    return {};
  });
  if (!st.ok()) throw std::runtime_error(st.error());
  // Opened once the notes are in, and without SQLITE_OPEN_CREATE, so a wrong path is an error and
  // not a new empty database. If this throws, the local fixture's destructor still cleans up.
  if (sqlite3_open_v2((f.dir / "vorda.db").c_str(), &f.bare, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open failed");
  }
  return made.emplace(notes, std::move(f)).first->second;
}

void BM_ListNotes_Store(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = vorda::store::list_notes(*f.db, false);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    n = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(n);
}

void bare_list(benchmark::State& state, sqlite3* handle);

void BM_ListNotes_BareSql(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  bare_list(state, f.bare);
}

// The bare statement on the store's own connection: tells the connection's part from the
// part of turning rows into list items.
void BM_ListNotes_BareSqlOnStoreConnection(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  // The whole measuring loop runs inside one run call, so the cost of entering run is not part of
  // an iteration.
  auto r = f.db->run([&](Conn& c) -> vorda::Status {
    bare_list(state, c.handle());
    return {};
  });
  if (!r.ok()) state.SkipWithError(r.error().c_str());
}

// Steps through the list and reads each column without building any objects, as the floor to
// compare list_notes with. The caller keeps ownership of the handle.
void bare_list(benchmark::State& state, sqlite3* handle) {
  std::size_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Preparing and finalizing sit inside the loop, so compiling the SQL counts towards each
    // iteration.
    sqlite3_prepare_v2(handle, kListSql, -1, &st, nullptr);
    // Zero selects the notes that are not trashed, the same choice as the false passed to
    // list_notes.
    sqlite3_bind_int64(st, 1, 0);
    n = 0;
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < 15; ++c) {
        // Text is fetched as a pointer into SQLite's row, without a copy. Other columns are read
        // as integers, where a NULL yields 0.
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
          benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        }
      }
      ++n;
    }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(n);
}

void BM_FullTextMatch_Store(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    // Each row is turned into a pair of strings, a cost the bare variant below does not have.
    auto r = f.db->run([](Conn& c) -> vorda::Result<std::vector<std::pair<std::string, std::string>>> {
      return c.query_all(kMatchSql, [](const Row& row) { return std::make_pair(row.text(0), row.text(1)); },
                         "topic7 AND budget");
    });
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    n = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["rows"] = static_cast<double>(n);
}

void BM_FullTextMatch_BareSql(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(f.bare, kMatchSql, -1, &st, nullptr);
    // SQLITE_STATIC tells SQLite not to copy the text, which is fine because a literal outlives
    // the statement.
    sqlite3_bind_text(st, 1, "topic7 AND budget", -1, SQLITE_STATIC);
    n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      ++n;
    }
    sqlite3_finalize(st);
  }
  state.counters["rows"] = static_cast<double>(n);
}

// One whole-note write's mirror step (delete the row, insert it again), the row found
// through the note's entry in note_fts_rows: about the same cost at any size.
void BM_ReplaceFtsRow_Store(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The same note is rewritten each time, so the mirror does not grow with the iterations. The
    // new text still holds both topic7 and budget, so the note keeps matching the search, while
    // its row in notes stays as it was.
    auto r = f.db->transact([](Conn& c) -> vorda::Status {
      vorda::store::replace_note_fts(c, "note-7", "budget review", "topic7 budget", "a summary");
      return {};
    });
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}

// The check every open makes that note_fts_rows is in step with the mirror.
void BM_FtsRowsInStepCheck(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = f.db->run([](Conn& c) { return vorda::store::sync_note_fts_rows(c); });
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}

BENCHMARK(BM_ListNotes_Store)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNotes_BareSql)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNotes_BareSqlOnStoreConnection)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTextMatch_Store)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullTextMatch_BareSql)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplaceFtsRow_Store)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FtsRowsInStepCheck)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
