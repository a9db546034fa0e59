// The signals list over 1,000 and 10,000 ready notes that all carry a vector, with titles
// whose words follow a Zipf law so that they often share words, against its bare reads: the
// note list plus every stored vector, on the same file in the same run. The counter
// "x_bare_reads" is the ratio of the two; the duplicate grouping is what makes the gap.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "rules/embedding_blob.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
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

}  // namespace

BENCHMARK(BM_ListNotesAndVectors)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListSignals)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
