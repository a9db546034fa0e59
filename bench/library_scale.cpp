// The operations an agent and the page run against the whole library, at 1,000, 10,000 and
// 100,000 notes of the seeded library (library_seed.h), each with its growth: the counter
// "growth" of a run is its time over that of the run with a tenth of the notes (about 10
// for work that grows linearly, about 100 for work that grows with the square). The note
// searches of the spread library measure it with the two sizes run in turn ("growth"; the
// runs' ratio is "growth_apart").
//
//   action list         taskstore::list_actions, as the page's task board reads it
//   open actions        the MCP tool vorda_open_actions
//   signals             the signals list
//   note listing        the page's note list
//   recent              the MCP tool vorda_recent with limit 10
//   graph               the MCP tool vorda_graph of the notes
//   search after write  a semantic search right after a note's vector was written, with
//                       "x_warm": its time over that of a search with nothing written since
//   mcp first answer    `vorda --mcp` on the library, from start to the answer of
//                       `initialize`, with "x_echo": over that of `vorda-dev mcp-echo`
//   spread ...          the same library shaped as one whose topics overlap (library_seed.h,
//                       LibraryShape::Spread: independent vectors, "Weekly" in a third of the
//                       titles), with a second process writing notes:
//     search after other write   a semantic search right after another process (`vorda-dev
//                       seed`) wrote one note with its vector, with "x_warm" as above
//     keyword search    the note search for "Weekly", with "x_fts": its time over that of
//                       the full-text query alone (the 50 best ids of the index, no notes read)
//     substring search  the note search for the inside of a rare word (no word hits: the substring
//                       search), with "x_scan": its time over that of the LIKE scan of the notes
//     substring miss    the same for a text that no note holds (the scan reads every note)
//   peak memory         the largest resident size of `vorda --mcp` answering one
//                       vorda_open_actions, and of `vorda-dev invoke list_actions` ("MB"),
//                       and the largest of its two parts seen on the way: the program's own
//                       memory ("heap_MB") and the file pages it maps ("file_MB")
//
// The 100,000-note library is seeded once into $TMPDIR (about 700 MB) and kept for later runs.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brains/note_search.h"
#include "library_seed.h"
#include "store/note_embeddings.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/allocator.h"
#include "platform/paths.h"
#include "store/notes.h"
#include "tasks/signals_list.h"
#include "taskstore/action_list.h"
#include "util/time.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorda::bench::library_appdata;
using vorda::bench::library_db_path;
using vorda::bench::run_program;

using vorda::bench::LibraryShape;

// The library of each size and shape, opened once in this process.
struct Library {
  std::shared_ptr<vorda::store::Db> db;
  std::unique_ptr<vorda::mcp::McpServer> server;
};

Library& library(std::size_t notes, LibraryShape shape = LibraryShape::Topics) {
  // As each of the programs does first thing.
  static const bool kept = (vorda::platform::keep_freed_memory(), true);
  (void)kept;
  static std::map<std::pair<std::size_t, LibraryShape>, Library> open;
  auto it = open.find({notes, shape});
  if (it != open.end()) return it->second;
  const fs::path path = library_db_path(notes, shape);
  auto db = vorda::store::open_db(path);
  if (!db.ok()) throw std::runtime_error(db.error());
  Library lib;
  lib.db = *db;
  lib.server = vorda::mcp::new_mcp_server(vorda::mcp::audio_folder_for(path), lib.db);
  return open.emplace(std::make_pair(notes, shape), std::move(lib)).first->second;
}

// Seconds per run of each benchmark by note count, for the growth counters.
std::map<std::string, std::map<std::int64_t, double>>& seconds_by_size() {
  static std::map<std::string, std::map<std::int64_t, double>> m;
  return m;
}

// Runs `op` once to warm up (the file's pages mapped, as in a process that has answered
// before), then as the benchmark's body (seconds measured by hand), then sets "growth".
template <class Op>
void measure(benchmark::State& state, const std::string& name, Op op) {
  op();
  double total = 0;
  for (auto _ : state) {
    const double s = op();
    state.SetIterationTime(s);
    total += s;
  }
  const double per_run = total / static_cast<double>(state.iterations());
  auto& mine = seconds_by_size()[name];
  mine[state.range(0)] = per_run;
  if (auto smaller = mine.find(state.range(0) / 10); smaller != mine.end() && smaller->second > 0)
    state.counters["growth"] = per_run / smaller->second;
}

template <class F>
double timed(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void expect_answer(const vorda::mcp::ToolOutcome& out) {
  const auto* answer = std::get_if<vorda::mcp::ToolAnswer>(&out);
  if (!answer || answer->failed) throw std::runtime_error("the tool failed");
}

void BM_ActionList(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "action list", [&] {
    return timed([&] {
      auto r = vorda::taskstore::list_actions(*lib.db);
      if (!r.ok()) throw std::runtime_error(r.error());
      benchmark::DoNotOptimize(r->data());
    });
  });
}

void BM_OpenActions(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "open actions", [&] {
    return timed([&] { expect_answer(vorda::mcp::tool_open_actions(*lib.server, nlohmann::json::object())); });
  });
}

void BM_Signals(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "signals", [&] {
    return timed([&] {
      auto r = vorda::tasks::list_signals(*lib.db, vorda::timefmt::now());
      if (!r.ok()) throw std::runtime_error(r.error());
    });
  });
}

void BM_NoteListing(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "note listing", [&] {
    return timed([&] {
      auto r = vorda::store::list_notes(*lib.db, false);
      if (!r.ok()) throw std::runtime_error(r.error());
    });
  });
}

void BM_Recent(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "recent", [&] {
    return timed([&] { expect_answer(vorda::mcp::tool_recent(*lib.server, {{"limit", 10}})); });
  });
}

void BM_Graph(benchmark::State& state) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)));
  measure(state, "graph", [&] {
    return timed([&] { expect_answer(vorda::mcp::tool_graph(*lib.server, nlohmann::json::object())); });
  });
}

std::vector<float> query_vector(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> q(vorda::rules::kEmbeddingDims);
  for (auto& x : q) x = unit(rng);
  return q;
}

// A semantic search of the library's notes, run once before it is answered: the vectors are
// in memory, as after an earlier search.
std::function<void()> warm_semantic_search(Library& lib) {
  std::function<void()> search = [&lib, query = query_vector(1)] {
    auto r = vorda::store::semantic_search_notes(*lib.db, query, 10);
    if (!r.ok()) throw std::runtime_error(r.error());
  };
  search();
  return search;
}

void BM_SearchAfterWrite(benchmark::State& state) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  auto& lib = library(notes);
  const auto search = warm_semantic_search(lib);
  double warm = 0;
  unsigned written = 0;
  // The vectors as stored before, put back at the end: the library stays as seeded for the
  // other benchmarks and later runs (vectors far from every topic change what the duplicate
  // grouping of the signals has to compare).
  std::map<std::string, vorda::store::Blob> stored;
  measure(state, "search after write", [&] {
    warm += timed(search);
    // One note's vector written anew, as the organizer does after each meeting.
    const std::string id = vorda::bench::library_note_id((written * 7919u) % notes);
    if (!stored.contains(id)) {
      auto blob = lib.db->run([&](vorda::store::Conn& c) -> vorda::Result<vorda::store::Blob> {
        return c.query_row("SELECT embedding FROM notes WHERE id=?1",
                           [](const vorda::store::Row& r) { return r.blob(0); }, id);
      });
      if (!blob.ok()) throw std::runtime_error(blob.error());
      stored.emplace(id, std::move(*blob));
    }
    if (auto s = vorda::store::set_note_embedding(*lib.db, id, query_vector(100 + written++)); !s.ok())
      throw std::runtime_error(s.error());
    return timed(search);
  });
  vorda::Status put_back = lib.db->transact([&](vorda::store::Conn& c) -> vorda::Status {
    for (const auto& [id, blob] : stored) c.execute("UPDATE notes SET embedding=?2 WHERE id=?1", id, blob);
    return {};
  });
  if (!put_back.ok()) throw std::runtime_error(put_back.error());
  state.counters["x_warm"] = seconds_by_size()["search after write"][state.range(0)] /
                             (warm / static_cast<double>(state.iterations()));
}

// ---- the programs themselves ----

fs::path build_dir() { return vorda::platform::current_exe().parent_path().parent_path(); }

// ---- the spread library ----

void BM_SpreadSearchAfterOtherWrite(benchmark::State& state) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  auto& lib = library(notes, LibraryShape::Spread);
  const fs::path appdata = library_appdata(notes, LibraryShape::Spread);
  const fs::path fixture = appdata / "bench-other-write.json";
  const std::vector<std::string> seed{(build_dir() / "vorda-dev").string(), "seed", fixture.string()};
  const auto search = warm_semantic_search(lib);
  double warm = 0;
  std::vector<std::string> written;
  measure(state, "spread search after other write", [&] {
    warm += timed(search);
    // One note with its vector, written by another process as the organizer of the desktop
    // application writes one after a meeting.
    const std::string id = fmt::format("bench::other-write-{}", written.size());
    const nlohmann::json note = {{"id", id},
                                 {"title", "Written by another process"},
                                 {"summary", "A meeting filed while an agent searched."},
                                 {"createdAt", "2030-01-01T00:00:00+00:00"},
                                 {"embedding", query_vector(200 + static_cast<unsigned>(written.size()))}};
    std::ofstream(fixture) << nlohmann::json{{"notes", {note}}}.dump();
    run_program(seed, appdata, "", 1);
    written.push_back(id);
    return timed(search);
  });
  // The library as seeded again for the other benchmarks and later runs.
  for (const auto& id : written)
    if (auto s = vorda::store::delete_note_forever(*lib.db, id); !s.ok()) throw std::runtime_error(s.error());
  fs::remove(fixture);
  state.counters["x_warm"] = seconds_by_size()["spread search after other write"][state.range(0)] /
                             (warm / static_cast<double>(state.iterations()));
}

// The rows of a statement on the library's connection, read as the bare statement gives them.
std::size_t bare_rows(vorda::store::Db& db, const std::string& sql, const std::string& arg) {
  auto r = db.run([&](vorda::store::Conn& c) -> vorda::Result<std::size_t> {
    auto st = c.prepare(sql);
    st.bind_all(arg);
    std::size_t rows = 0;
    while (st.step()) {
      for (int i = 0; i < sqlite3_column_count(st.raw()); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st.raw(), i));
      ++rows;
    }
    return rows;
  });
  if (!r.ok()) throw std::runtime_error(r.error());
  return *r;
}

// The note search for `query`, against a bare statement of the same size (`baseline` with
// `baseline_arg`, warmed up by one run); "hits" counts the search's answer.
void measure_note_search(benchmark::State& state, const std::string& name, const std::string& query,
                         const std::string& baseline, const std::string& baseline_arg, const char* ratio) {
  auto& lib = library(static_cast<std::size_t>(state.range(0)), LibraryShape::Spread);
  auto bare = [&] { benchmark::DoNotOptimize(bare_rows(*lib.db, baseline, baseline_arg)); };
  bare();
  std::size_t hits = 0;
  auto search = [&](Library& l) {
    return timed([&] {
      auto r = vorda::brains::fts_search_notes(*l.db, query);
      if (!r.ok()) throw std::runtime_error(r.error());
      hits = r->size();
    });
  };
  measure(state, name, [&] { return search(lib); });
  state.counters["hits"] = static_cast<double>(hits);
  // The search over the bare statement, the two run in turn so that a busy moment of the
  // machine weighs on both: the median of five pairs' ratios.
  state.counters[ratio] =
      vorda::bench::median_ratio_in_turn(5, [&] { return search(lib); }, [&] { return timed(bare); });

  // The growth measured with the search on a tenth of the notes run in turn with this one, so
  // that a busy moment of the machine weighs on both sizes alike: "growth" is the median of 15
  // pairs' ratios, "growth_apart" the ratio of the two sizes' runs above, made seconds apart,
  // which on a loaded or throttled host says as much of the machine as of the search.
  if (state.range(0) >= 10000) {
    auto& smaller = library(static_cast<std::size_t>(state.range(0)) / 10, LibraryShape::Spread);
    search(smaller);
    const double growth =
        vorda::bench::median_ratio_in_turn(15, [&] { return search(lib); }, [&] { return search(smaller); });
    if (auto apart = state.counters.find("growth"); apart != state.counters.end())
      state.counters["growth_apart"] = apart->second;
    state.counters["growth"] = growth;
  }
}

void BM_SpreadKeywordSearch(benchmark::State& state) {
  const std::string query = vorda::bench::kCommonTitleWord;
  measure_note_search(state, "spread keyword search", query,
                      "SELECT note_id FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY rank LIMIT 50",
                      vorda::brains::fts_match_expression(query), "x_fts");
}

void BM_SpreadSubstringSearch(benchmark::State& state) {
  // The inside of a rare word of the vocabulary: no word is that, so only the substring
  // search finds the notes that hold it (from 10,000 notes on, more than 50 of them: the scan
  // stops early).
  const std::string query = vorda::bench::LibraryWords::word(15001).substr(1, 6);
  measure_note_search(state, "spread substring search", query, vorda::brains::kSubstringScanSql, "%" + query + "%",
                      "x_scan");
}

void BM_SpreadSubstringMiss(benchmark::State& state) {
  // A text no note holds (a typing slip): the scan reads every note.
  const std::string query = "qwzx";
  measure_note_search(state, "spread substring miss", query, vorda::brains::kSubstringScanSql, "%" + query + "%",
                      "x_scan");
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";

void BM_McpFirstAnswer(benchmark::State& state) {
  const fs::path appdata = library_appdata(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> vorda{(build_dir() / "vorda").string(), "--mcp"};
  const std::vector<std::string> echo{(build_dir() / "vorda-dev").string(), "mcp-echo"};
  double other = 0;
  measure(state, "mcp first answer", [&] {
    const double mine = run_program(vorda, appdata, kInitialize, 1).first_answer_seconds;
    other += run_program(echo, appdata, kInitialize, 1).first_answer_seconds;
    return mine;
  });
  state.counters["x_echo"] =
      seconds_by_size()["mcp first answer"][state.range(0)] / (other / static_cast<double>(state.iterations()));
}

void BM_PeakMemory(benchmark::State& state) {
  const fs::path appdata = library_appdata(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> vorda{(build_dir() / "vorda").string(), "--mcp"};
  const std::vector<std::string> invoke{(build_dir() / "vorda-dev").string(), "invoke", "list_actions", "{}"};
  const std::string call = kInitialize + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" +
                           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vorda_open_actions","arguments":{}}})"
                           "\n";
  vorda::bench::ProgramRun mcp, listed;
  auto keep_peaks = [](vorda::bench::ProgramRun& kept, const vorda::bench::ProgramRun& run) {
    kept.peak_mb = std::max(kept.peak_mb, run.peak_mb);
    kept.peak_anon_mb = std::max(kept.peak_anon_mb, run.peak_anon_mb);
    kept.peak_file_mb = std::max(kept.peak_file_mb, run.peak_file_mb);
  };
  for (auto _ : state) {
    keep_peaks(mcp, run_program(vorda, appdata, call, 2));
    keep_peaks(listed, run_program(invoke, appdata, "", 1));
  }
  state.counters["open_actions_MB"] = mcp.peak_mb;
  state.counters["open_actions_heap_MB"] = mcp.peak_anon_mb;
  state.counters["open_actions_file_MB"] = mcp.peak_file_mb;
  state.counters["list_actions_MB"] = listed.peak_mb;
  state.counters["list_actions_heap_MB"] = listed.peak_anon_mb;
  state.counters["list_actions_file_MB"] = listed.peak_file_mb;
}

}  // namespace

// At least two seconds of runs per size: a single run at 100,000 notes leaves each growth to
// whatever else the machine happens to run at that moment.
#define LIBRARY_SIZES \
  ->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ActionList) LIBRARY_SIZES;
BENCHMARK(BM_OpenActions) LIBRARY_SIZES;
BENCHMARK(BM_Signals) LIBRARY_SIZES;
BENCHMARK(BM_NoteListing) LIBRARY_SIZES;
BENCHMARK(BM_Recent) LIBRARY_SIZES;
BENCHMARK(BM_Graph) LIBRARY_SIZES;
BENCHMARK(BM_SearchAfterWrite) LIBRARY_SIZES;
BENCHMARK(BM_McpFirstAnswer) LIBRARY_SIZES;
// Each run starts a process that writes: 30 runs, not two seconds' worth.
BENCHMARK(BM_SpreadSearchAfterOtherWrite)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpreadKeywordSearch) LIBRARY_SIZES;
BENCHMARK(BM_SpreadSubstringSearch) LIBRARY_SIZES;
BENCHMARK(BM_SpreadSubstringMiss) LIBRARY_SIZES;
BENCHMARK(BM_PeakMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
