// The note dedupe pass of the start-up over 1,000 and 5,000 ready notes with embeddings,
// one in twenty written twice under a title that differs only in case and punctuation.
// Each run starts from a fresh copy of the same database file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pipeline/data_passes.h"
#include "rules/embedding_blob.h"
#include "store/db.h"
#include "store/notes.h"

namespace {

namespace fs = std::filesystem;
using vorda::store::Conn;

std::string words(std::mt19937& rng, int n) {
  static const char* const kWords[] = {
      "budget",   "review",  "launch",   "customer", "design",    "meeting",    "plan",     "release",
      "invoice",  "supplier", "roadmap", "hiring",   "sprint",    "backlog",    "metrics",  "pricing",
      "contract", "feedback", "outage",  "migration", "database", "onboarding", "quarter",  "forecast",
      "campaign", "legal",    "kestrel", "harbor",   "lantern",   "meadow",     "orchard",  "pebble",
      "quartz",   "ridge",    "saffron", "thistle",  "umber",     "violet",     "willow",   "yarrow"};
  // Both ends of the range are inclusive, hence the minus one: 40 words give indexes 0 to 39.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kWords)) - 1);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[pick(rng)];
  }
  return out;
}

// The process id in the name keeps two runs at the same time out of each other's files.
fs::path bench_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / ("vorda-bench-dedupe-" + std::to_string(::getpid()));
}

// The template database for `notes` notes, made once.
fs::path template_db(int notes) {
  // A size already built is answered from here, so calling the benchmark function again for the
  // same size doesn't write the notes again.
  static std::map<int, fs::path> made;
  if (auto it = made.find(notes); it != made.end()) return it->second;
  const fs::path dir = bench_dir() / std::to_string(notes);
  // A folder left under the same process id would otherwise be opened with its old rows still in
  // it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = vorda::store::open_db(dir / "vorda.db");
  if (!db.ok()) throw std::runtime_error(db.error());
  // The fixed seed gives the same notes on every run of the same build, so timings compare like
  // with like.
  std::mt19937 rng(7);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  auto st = (*db)->transact([&](Conn& c) -> vorda::Status {
    std::string last_title;
    std::vector<float> last_vec;
    for (int i = 0; i < notes; ++i) {
      const std::string id = "note-" + std::to_string(i);
      std::string title;
      std::vector<float> vec(768);
      // Notes 19, 39, 59 and so on repeat the note before them: 50 of 1,000, 250 of 5,000. Title
      // and vector are carried over, while transcript and summary are drawn anew and so differ.
      if (i % 20 == 19) {
        title = last_title + "!";  // the same topic written again
        vec = last_vec;
      } else {
        // The number keeps titles apart even when the same three words are drawn twice.
        title = words(rng, 3) + " " + std::to_string(i);
        for (auto& x : vec) x = gauss(rng);
      }
      const std::string transcript = words(rng, 80);
      const std::string summary = words(rng, 20);
      char created[40];
      // Days stop at 28, so the date exists in every month. Note 19 gets 2026-08-20T19:19.
      std::snprintf(created, sizeof created, "2026-%02d-%02dT%02d:%02d:00+00:00", 1 + i % 12, 1 + i % 28, i % 24,
                    i % 60);
      c.execute(
          "INSERT INTO notes (id, title, created_at, status, summary, transcript, tags_json, embedding)"
          " VALUES (?1, ?2, ?3, 'ready', ?4, ?5, '[]', ?6)",
          id, title, std::string(created), summary, transcript, vorda::rules::embedding_to_blob(vec));
      vorda::store::replace_note_fts(c, id, title, transcript, summary);
      last_title = title;
      last_vec = vec;
    }
    return {};
  });
  if (!st.ok()) throw std::runtime_error(st.error());
  // The handle is let go before the path is handed out, because the benchmark copies vorda.db
  // alone and would miss pages still in a write-ahead log beside it.
  db->reset();
  return made.emplace(notes, dir / "vorda.db").first->second;
}

void BM_NoteDedupePass(benchmark::State& state) {
  const fs::path source = template_db(static_cast<int>(state.range(0)));
  const fs::path work = bench_dir() / "work.db";
  std::size_t merged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy below fails if its target exists, and a log left from the previous pass must not be
    // paired with the new file.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(work.string() + suffix);
    fs::copy_file(source, work);
    auto db = vorda::store::open_db(work);
    if (!db.ok()) {
      state.SkipWithError(db.error().c_str());
      break;
    }
    state.ResumeTiming();
    auto r = vorda::pipeline::note_dedupe_pass(**db);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    merged = *r;
  }
  state.counters["merged"] = static_cast<double>(merged);
}

// The iteration count is fixed because every pass also needs an untimed copy and open, which the
// library's own choice of count would not take into account.
BENCHMARK(BM_NoteDedupePass)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
