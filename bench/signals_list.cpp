// The signals list over 1,000 and 10,000 ready notes that all carry a vector, with titles
// whose words follow a Zipf law so that they often share words, against its bare reads: the
// note list plus every stored vector, on the same file in the same run. The counter
// "x_bare_reads" is the ratio of the two.
//
// Then the signals list on a library of overlapping topics (unclustered_library below) at
// 1,000, 10,000 and 100,000 notes, each with its growth over the size a tenth as large:
//
//   first pass       the first call of a process with no duplicate pairs kept: every note read
//                    and every pair that shares a word looked at, on all cores ("threads");
//                    "pass_ms" what it took beyond a call with nothing to find (reading every
//                    note and comparing the pairs), "load1" the machine's load average as it
//                    started, "pairs_sharing_a_word" the title pairs with a content word in
//                    common and "pairs_looked_at" those with a word key in common, counted with
//                    repeats
//   restart          the first call of a process (a new store handle) with the pairs kept
//   after one change the call after another connection (as another process) changed one note:
//                    its title, its vector, its trash flag, a note added or deleted, in turn;
//                    its growth from the two sizes changed and listed in turn ("growth"; the
//                    ratio of the runs made one after the other: "growth_apart")
//   unchanged        a call with nothing changed since the last
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "library_seed.h"
#include "rules/embedding_blob.h"
#include "rules/similarity.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "tasks/signals_list.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDims = 768;

// Topic word i: pronounceable and distinct, with starts as varied as real words have.
std::string topic_word(int i) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vel", "no", "pri", "da",
                                           "go", "shi", "fen", "ra", "ti", "bo", "lu", "mer", "zan", "qui"};
  std::string w;
  int x = i;
  do {
    w += kSyllables[x % 20];
    x /= 20;
  } while (x > 0);
  return w + "t";
}

// Titles as notes get them: two to five words from a vocabulary of 2,000 topic words, a few
// words far more common than the rest (a Zipf law); one title in ten repeats an earlier one.
std::vector<std::string> make_titles(int n, std::mt19937& rng) {
  std::vector<std::string> vocab;
  for (int i = 0; i < 2000; ++i) vocab.push_back(topic_word(i));
  std::vector<double> weights;
  for (int i = 0; i < 2000; ++i) weights.push_back(1.0 / (1 + i));
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::vector<std::string> titles;
  for (int i = 0; i < n; ++i) {
    if (!titles.empty() && rng() % 10 == 0) {
      titles.push_back(titles[rng() % titles.size()]);
      continue;
    }
    std::string t;
    const int words = 2 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      if (!t.empty()) t += ' ';
      t += vocab[static_cast<std::size_t>(pick(rng))];
    }
    t[0] = static_cast<char>(t[0] - 'a' + 'A');
    titles.push_back(std::move(t));
  }
  return titles;
}

// A unit-length vector; near one of 50 topic directions so that similar notes exist.
std::vector<float> make_vector(std::mt19937& rng, const std::vector<std::vector<float>>& topics) {
  std::normal_distribution<float> noise(0.0f, 0.35f);
  const auto& base = topics[rng() % topics.size()];
  std::vector<float> v(kDims);
  float norm = 0;
  for (int d = 0; d < kDims; ++d) {
    v[d] = base[d] + noise(rng) / 28.0f;
    norm += v[d] * v[d];
  }
  for (auto& x : v) x /= std::sqrt(norm);
  return v;
}

struct Fixture {
  fs::path folder;
  std::shared_ptr<vorda::store::Db> db;
};

Fixture& fixture(int notes) {
  static std::map<int, Fixture> all;
  auto it = all.find(notes);
  if (it != all.end()) return it->second;
  Fixture f;
  const char* tmp = std::getenv("TMPDIR");
  f.folder = fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("vorda-bench-signals-{}-{}", ::getpid(), notes);
  fs::remove_all(f.folder);
  fs::create_directories(f.folder);
  auto opened = vorda::store::open_db(f.folder / "vorda.db");
  if (!opened.ok()) throw std::runtime_error(opened.error());
  f.db = *opened;

  std::mt19937 rng(7);
  const auto topics = vorda::bench::unit_directions(rng, 50, kDims);
  const auto titles = make_titles(notes, rng);
  vorda::Status s = f.db->transact([&](vorda::store::Conn& c) -> vorda::Status {
    for (int i = 0; i < notes; ++i) {
      c.execute(
          "INSERT INTO notes (id, title, created_at, status, summary, mind_map_confidence, pinned, embedding) "
          "VALUES (?1, ?2, ?3, 'ready', ?4, ?5, ?6, ?7)",
          fmt::format("note-{}", i), titles[static_cast<std::size_t>(i)],
          fmt::format("2026-01-{:02}T{:02}:{:02}:00+00:00", 1 + i % 28, i % 24, i % 60),
          fmt::format("Summary of {}.", titles[static_cast<std::size_t>(i)]), static_cast<std::int64_t>(40 + i % 60),
          static_cast<std::int64_t>(i % 50 == 0), vorda::rules::embedding_to_blob(make_vector(rng, topics)));
    }
    return {};
  });
  if (!s.ok()) throw std::runtime_error(s.error());
  return all.emplace(notes, std::move(f)).first->second;
}

double bare_reads_seconds(vorda::store::Db& db) {
  const auto start = Clock::now();
  constexpr int kRuns = 3;
  for (int i = 0; i < kRuns; ++i) {
    auto notes = vorda::store::list_notes(db, false);
    auto vectors = vorda::store::load_note_embeddings(db);
    benchmark::DoNotOptimize(notes.ok() && vectors.ok());
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / kRuns;
}

void BM_ListSignals(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const double bare = bare_reads_seconds(*f.db);
  std::size_t rows = 0;
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = vorda::tasks::list_signals(*f.db);
    total += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    rows = r->size();
  }
  state.counters["rows"] = static_cast<double>(rows);
  if (runs > 0 && bare > 0) state.counters["x_bare_reads"] = total / static_cast<double>(runs) / bare;
}

void BM_ListNotesAndVectors(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto notes = vorda::store::list_notes(*f.db, false);
    auto vectors = vorda::store::load_note_embeddings(*f.db);
    if (!notes.ok() || !vectors.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(notes->data());
  }
}

// ---- A library of overlapping topics ----

// The version of the shape below: a cached file of another shape is never read.
constexpr int kUnclusteredShape = 2;

// `notes` ready notes seeded through the store as library_seed.h seeds them (a title of three
// words of a 20,000-word vocabulary whose common words are far more frequent than the rest, a
// 200-word transcript, a 40-word summary, six tasks of which one in eight is a decision), but
// with every vector anywhere at all (independent normal values, no bunches of topics) and
// "Weekly" before the title of every third note.
void seed_unclustered(vorda::store::Db& db, std::size_t notes) {
  vorda::bench::LibraryWords words(20260202);
  std::mt19937& rng = words.rng();
  vorda::Status s = db.transact([&](vorda::store::Conn& c) -> vorda::Status {
    for (std::size_t n = 0; n < notes; ++n) {
      const std::string id = vorda::bench::library_note_id(n);
      std::vector<vorda::records::ActionItem> tasks(6);
      for (auto& t : tasks) {
        t.text = "Follow up on " + words.words(3) + (rng() % 2 ? " with Dana" : "");
        t.kind = rng() % 8 == 0 ? "decision" : "";
        t.done = rng() % 3 == 0;
      }
      std::string title = (n % 3 == 0 ? "Weekly " : "") + words.words(3);
      title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
      const std::string created = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00+00:00", 1 + n / 40320 % 12,
                                              1 + n / 1440 % 28, n / 60 % 24, n % 60);
      vorda::Status up = vorda::store::upsert_ready_note(c, id, fmt::format("session-{}", n / 3), created, title,
                                                         "Meeting", words.words(40), words.words(200), tasks,
                                                         vorda::records::MindMap{}, {}, 40 + static_cast<std::int64_t>(rng() % 60));
      if (!up.ok()) return up;
      c.execute("UPDATE notes SET embedding=?2 WHERE id=?1", id,
                vorda::rules::embedding_to_blob(vorda::bench::unit_directions(rng, 1, vorda::rules::kEmbeddingDims)[0]));
    }
    return {};
  });
  if (!s.ok()) throw std::runtime_error("seeding the library failed: " + s.error());
}

// The title pairs that have a content word in common (each pair once), and those with a word
// key in common counted once per key.
std::pair<double, double> word_pairs(vorda::store::Db& db) {
  auto listed = vorda::store::list_notes(db, false);
  if (!listed.ok()) throw std::runtime_error(listed.error());
  std::unordered_map<std::string, std::vector<std::uint32_t>> by_word, by_key;
  std::vector<std::vector<const std::vector<std::uint32_t>*>> words_of(listed->size());
  for (std::uint32_t i = 0; i < listed->size(); ++i) {
    for (const auto& w : vorda::rules::content_words((*listed)[i].title)) {
      by_word[w].push_back(i);
      by_key[std::string(vorda::rules::duplicate_word_key(w))].push_back(i);
    }
  }
  for (auto& [w, notes] : by_word)
    for (std::uint32_t i : notes) words_of[i].push_back(&notes);
  double sharing = 0, by_keys = 0;
  std::vector<std::uint32_t> seen(listed->size(), 0xffffffffu);
  for (std::uint32_t i = 0; i < listed->size(); ++i) {
    for (const auto* notes : words_of[i]) {
      for (std::uint32_t j : *notes) {
        if (j <= i || seen[j] == i) continue;
        seen[j] = i;
        sharing += 1;
      }
    }
  }
  for (const auto& [k, notes] : by_key) by_keys += static_cast<double>(notes.size()) * (notes.size() - 1) / 2;
  return {sharing, by_keys};
}

// The database of the library of `notes` notes, seeded on first use and kept in $TMPDIR (with
// its word pair counts in "seeded" beside it).
struct Unclustered {
  fs::path path;
  double pairs_sharing_a_word = 0;
  double pairs_looked_at = 0;
};
const Unclustered& unclustered_library(std::size_t notes) {
  static std::map<std::size_t, Unclustered> known;
  if (auto it = known.find(notes); it != known.end()) return it->second;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") /
                        fmt::format("vorda-bench-signals-unclustered-{}-{}", kUnclusteredShape, notes);
  Unclustered lib{root / "vorda.db"};
  if (std::ifstream seeded(root / "seeded"); seeded >> lib.pairs_sharing_a_word >> lib.pairs_looked_at) {
    return known.emplace(notes, lib).first->second;
  }
  fs::remove_all(root);
  fs::create_directories(root);
  {
    auto db = vorda::store::open_db(lib.path);
    if (!db.ok()) throw std::runtime_error(db.error());
    seed_unclustered(**db, notes);
    std::tie(lib.pairs_sharing_a_word, lib.pairs_looked_at) = word_pairs(**db);
  }
  std::ofstream(root / "seeded") << fmt::format("{} {}\n", lib.pairs_sharing_a_word, lib.pairs_looked_at);
  return known.emplace(notes, lib).first->second;
}

std::shared_ptr<vorda::store::Db> open_library(std::size_t notes) {
  auto db = vorda::store::open_db(unclustered_library(notes).path);
  if (!db.ok()) throw std::runtime_error(db.error());
  return *db;
}

template <class... A>
void run_sql(vorda::store::Db& db, const std::string& text, const A&... args) {
  auto r = db.run([&](vorda::store::Conn& c) -> vorda::Status {
    c.execute(text, args...);
    return {};
  });
  if (!r.ok()) throw std::runtime_error(r.error());
}

double signals_seconds(vorda::store::Db& db) {
  const auto start = Clock::now();
  auto r = vorda::tasks::list_signals(db);
  if (!r.ok()) throw std::runtime_error(r.error());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// The handle of each size whose process has made its first pass, and a second one that
// changes notes as another process would.
struct Warm {
  std::shared_ptr<vorda::store::Db> db;
  std::shared_ptr<vorda::store::Db> writer;
  std::mt19937 rng{11};
  int changes = 0;
};
Warm& warm(std::size_t notes) {
  static std::map<std::size_t, Warm> all;
  Warm& w = all[notes];
  if (!w.db) {
    w.db = open_library(notes);
    w.writer = open_library(notes);
    run_sql(*w.writer, "DELETE FROM notes WHERE id='bench-added' OR id LIKE 'added-%'");
    (void)signals_seconds(*w.db);
  }
  return w;
}

// Seconds per run of each benchmark by note count, for the growth counters.
void note_growth(benchmark::State& state, const std::string& name, double seconds) {
  static std::map<std::string, std::map<std::int64_t, double>> by_size;
  auto& mine = by_size[name];
  mine[state.range(0)] = seconds;
  if (auto smaller = mine.find(state.range(0) / 10); smaller != mine.end() && smaller->second > 0)
    state.counters["growth"] = seconds / smaller->second;
}

void BM_UnclusteredFirstPass(benchmark::State& state) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  const Unclustered& lib = unclustered_library(notes);
  double seconds = 0;
  for (auto _ : state) {
    {
      auto db = open_library(notes);
      run_sql(*db, "UPDATE note_duplicate_state SET through=NULL, rules=''");
      run_sql(*db, "DELETE FROM note_duplicate_pairs");
    }
    state.counters["load1"] = load_average();
    auto db = open_library(notes);
    seconds = signals_seconds(*db);
    state.SetIterationTime(seconds);
    // The same call again, with nothing to find: what the first spent beyond it is the pass.
    state.counters["pass_ms"] = (seconds - signals_seconds(*db)) * 1000;
  }
  state.counters["threads"] = std::thread::hardware_concurrency();
  state.counters["pairs_sharing_a_word"] = lib.pairs_sharing_a_word;
  state.counters["pairs_looked_at"] = lib.pairs_looked_at;
  note_growth(state, "first pass", seconds);
}

void BM_UnclusteredRestart(benchmark::State& state) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  (void)warm(notes);  // the pairs kept
  double seconds = 0;
  for (auto _ : state) {
    auto db = open_library(notes);
    seconds = signals_seconds(*db);
    state.SetIterationTime(seconds);
  }
  note_growth(state, "restart", seconds);
}

// One change by another connection: a note's title, its vector, its trash flag, a note added
// and taken away again, in turn.
void change_one_note(Warm& w, std::size_t notes) {
  auto any = [&] { return vorda::bench::library_note_id(w.rng() % notes); };
  switch (w.changes++ % 4) {
    case 0: {
      auto title = w.writer->run([&](vorda::store::Conn& c) -> vorda::Result<std::string> {
        return c.query_row("SELECT title FROM notes WHERE id=?1", [](const vorda::store::Row& r) { return r.text(0); },
                           any());
      });
      run_sql(*w.writer, "UPDATE notes SET title=?2 WHERE id=?1", any(), title.value_or("Weekly sync"));
      break;
    }
    case 1:
      run_sql(*w.writer, "UPDATE notes SET embedding=?2 WHERE id=?1", any(),
              vorda::rules::embedding_to_blob(vorda::bench::unit_directions(w.rng, 1, vorda::rules::kEmbeddingDims)[0]));
      break;
    case 2:
      run_sql(*w.writer, "UPDATE notes SET trashed=1-trashed WHERE id=?1", any());
      break;
    default:
      // One note added, and taken away again the next time round.
      run_sql(*w.writer,
              "INSERT INTO notes (id, title, created_at, status, embedding) VALUES ('bench-added', 'Weekly sync', "
              "'2026-01-01T00:00:00+00:00', 'ready', ?1) ON CONFLICT(id) DO NOTHING",
              vorda::rules::embedding_to_blob(vorda::bench::unit_directions(w.rng, 1, vorda::rules::kEmbeddingDims)[0]));
      if (w.changes % 8 == 0) run_sql(*w.writer, "DELETE FROM notes WHERE id='bench-added'");
  }
}

void BM_UnclusteredAfterOneChange(benchmark::State& state) {
  const auto notes = static_cast<std::size_t>(state.range(0));
  Warm& w = warm(notes);
  double total = 0;
  for (auto _ : state) {
    change_one_note(w, notes);
    const double s = signals_seconds(*w.db);
    state.SetIterationTime(s);
    total += s;
  }
  note_growth(state, "after one change", total / static_cast<double>(state.iterations()));
  // The growth again with the library of a tenth the notes changed and listed in turn with
  // this one, so that a busy moment of the machine weighs on both ("growth", the median of five
  // pairs' ratios; the ratio of the runs above, made seconds apart, is "growth_apart").
  if (notes >= 10000) {
    Warm& smaller = warm(notes / 10);
    const double growth = vorda::bench::median_ratio_in_turn(
        5,
        [&] {
          change_one_note(w, notes);
          return signals_seconds(*w.db);
        },
        [&] {
          change_one_note(smaller, notes / 10);
          return signals_seconds(*smaller.db);
        });
    if (auto apart = state.counters.find("growth"); apart != state.counters.end())
      state.counters["growth_apart"] = apart->second;
    state.counters["growth"] = growth;
  }
}

void BM_UnclusteredUnchanged(benchmark::State& state) {
  Warm& w = warm(static_cast<std::size_t>(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    const double s = signals_seconds(*w.db);
    state.SetIterationTime(s);
    total += s;
  }
  note_growth(state, "unchanged", total / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ListNotesAndVectors)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSignals)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#define UNCLUSTERED_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_UnclusteredFirstPass) UNCLUSTERED_SIZES->Iterations(1);
BENCHMARK(BM_UnclusteredRestart) UNCLUSTERED_SIZES->Iterations(1);
BENCHMARK(BM_UnclusteredAfterOneChange) UNCLUSTERED_SIZES->Iterations(8);
BENCHMARK(BM_UnclusteredUnchanged) UNCLUSTERED_SIZES->Iterations(4);
