// Note search over 100,000 synthetic notes (Zipf-distributed words, some pinned, some
// trashed, each with a 768-float vector): the full-text search and the embedding ranking,
// each against its bare form. The search, and a question answered without a model, also run
// with the longest texts taken (16,384 bytes): 8,000 one-letter words and the 26 commonest words
// over and over, which should answer within a second, and a question of about 2,500 words whose
// first 256 distinct words the index query takes (FTS5 ranks every hit by every one of them:
// measured at 2.8 s on a loaded 8-core machine, 0.9 s for the 26 commonest words). The
// full-text search is measured against its two statements run straight through sqlite3 on a
// second connection to the same file (reading every column of every row), and its index query
// alone; the ranking against a dot-product scan of the same vectors held in memory, written
// for speed (eight partial sums).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brains/note_retrieval.h"
#include "brains/note_search.h"
#include "organizer/ask_helpers.h"
#include "organizer/ask_notes.h"
#include "rules/embedding_blob.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/notes.h"

namespace {

namespace fs = std::filesystem;
namespace br = vorda::brains;
using vorda::store::Conn;
using vorda::store::Db;

constexpr int kNotes = 100000;
constexpr int kVocabulary = 20000;

const char* const kJoinFreeSql = "SELECT note_id FROM notes_fts WHERE notes_fts MATCH ?1 ORDER BY rank LIMIT 50";

// Word i of the vocabulary: pronounceable and distinct.
std::string word(int i) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vel", "no", "pri", "da",
                                           "go", "shi", "fen", "ra", "ti", "bo", "lu", "mer", "zan", "qui"};
  std::string w;
  int x = i;
  do {
    w += kSyllables[x % 20];
    x /= 20;
  } while (x > 0);
  return w + "x";
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct Fixture {
  fs::path dir;
  std::shared_ptr<Db> db;
  sqlite3* bare = nullptr;
  std::vector<float> vectors;  // kNotes * 768, for the in-memory scan
  std::vector<float> query;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vorda-bench-search-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto opened = vorda::store::open_db(dir / "vorda.db");
    if (!opened.ok()) throw std::runtime_error(opened.error());
    db = *opened;
    std::mt19937 rng(7);
    // Zipf over the vocabulary: word i drawn with weight 1 / (i + 1).
    std::vector<double> weights(kVocabulary);
    for (int i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / (i + 1);
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    auto text = [&](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += word(zipf(rng));
      }
      return out;
    };
    vectors.resize(static_cast<std::size_t>(kNotes) * vorda::rules::kEmbeddingDims);
    auto st = db->transact([&](Conn& c) -> vorda::Status {
      for (int i = 0; i < kNotes; ++i) {
        const std::string id = "note-" + std::to_string(i);
        const std::string title = text(4), summary = text(30), transcript = text(90);
        float* v = vectors.data() + static_cast<std::size_t>(i) * vorda::rules::kEmbeddingDims;
        for (std::size_t k = 0; k < vorda::rules::kEmbeddingDims; ++k) v[k] = gauss(rng);
        std::vector<float> vec(v, v + vorda::rules::kEmbeddingDims);
        c.execute(
            "INSERT INTO notes (id, title, summary, transcript, created_at, status, pinned, trashed, embedding)"
            " VALUES (?1, ?2, ?3, ?4, ?5, 'ready', ?6, ?7, ?8)",
            id, title, summary, transcript, "2026-01-01T00:00:00." + std::to_string(100000 + i) + "+00:00",
            i % 97 == 0 ? 1 : 0, i % 53 == 0 ? 1 : 0, vorda::rules::embedding_to_blob(vec));
        vorda::store::replace_note_fts(c, id, title, transcript, summary);
      }
      return {};
    });
    if (!st.ok()) throw std::runtime_error(st.error());
    if (sqlite3_open_v2((dir / "vorda.db").c_str(), &bare, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("second connection");
    sqlite3_busy_timeout(bare, 15000);
    query.resize(vorda::rules::kEmbeddingDims);
    for (auto& x : query) x = gauss(rng);
  }
  ~Fixture() {
    if (bare) sqlite3_close(bare);
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs one statement bare, reading every column of every row; answers the row count.
int run_bare(sqlite3* db, const char* sql, const std::string& arg) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  sqlite3_bind_text(st, 1, arg.c_str(), static_cast<int>(arg.size()), SQLITE_TRANSIENT);
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
    ++rows;
  }
  sqlite3_finalize(st);
  return rows;
}

// The statements whose answer the search gives: the index's hits (the statement the search
// orders its hits as), each hit's row, and the fallback only when the index finds nothing.
int bare_search(sqlite3* db, const std::string& query) {
  std::string match, w;
  for (char ch : query + " ") {
    if (ch == ' ') {
      if (!w.empty()) match += (match.empty() ? "\"" : " OR \"") + w + "\"";
      w.clear();
    } else if (ch != '"') {
      w += ch;
    }
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, br::kNoteMatchSql, -1, &st, nullptr);
  sqlite3_bind_text(st, 1, match.c_str(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
  std::vector<sqlite3_int64> rowids;
  while (sqlite3_step(st) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  int rows = 0;
  sqlite3_prepare_v2(db, br::kHitByRowidSql, -1, &st, nullptr);
  for (const sqlite3_int64 rowid : rowids) {
    sqlite3_bind_int64(st, 1, rowid);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) benchmark::DoNotOptimize(sqlite3_column_text(st, i));
      ++rows;
    }
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (rows == 0) rows = run_bare(db, br::kSubstringScanSql, "%" + query + "%");
  return rows;
}

// The longest query taken, 16,384 bytes, of 8,000 one-letter words (gaps of one or two spaces).
std::string one_letter_words() {
  std::string q;
  for (int i = 0; i < 8000; ++i) {
    if (i) q += i <= 385 ? "  " : " ";
    q += static_cast<char>('a' + i % 26);
  }
  return q;
}

// A long question: `bytes` at most of words of the vocabulary drawn as the notes' words are
// (so most of them are in most notes), one in ten from the rare end.
std::string long_question(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<double> weights(kVocabulary);
  for (int i = 0; i < kVocabulary; ++i) weights[i] = 1.0 / (i + 1);
  std::discrete_distribution<int> zipf(weights.begin(), weights.end());
  std::uniform_int_distribution<int> rare(10000, kVocabulary - 1);
  std::string q;
  for (int n = 0;; ++n) {
    const std::string w = word(n % 10 == 9 ? rare(rng) : zipf(rng));
    if (q.size() + 1 + w.size() > bytes) return q;
    q += (q.empty() ? "" : " ") + w;
  }
}

// The 26 commonest words of the vocabulary in turn, up to `bytes`: as 8,000 one-letter words
// are where the notes hold such words ("a", "I"), each of them in most notes.
std::string common_words(std::size_t bytes) {
  std::string q;
  for (int n = 0;; ++n) {
    const std::string w = word(n % 26);
    if (q.size() + 1 + w.size() > bytes) return q;
    q += (q.empty() ? "" : " ") + w;
  }
}

const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {
      word(15000),                                // rare: a handful of notes
      word(0),                                    // common: in most notes
      word(3) + " " + word(40) + " " + word(900),  // three words
      word(4321).substr(1, 6),                    // only inside words: the substring search
      one_letter_words(),                         // 8,000 words no note holds: the substring search
      long_question(16384, 11),                   // about 2,500 words, 256 distinct ones taken
      common_words(16384),                        // the 26 commonest words over and over: most notes hold each
  };
  return q;
}
const char* const kQueryNames[] = {"rare",          "common",           "three_words",   "substring",
                                   "one_letter_words_16k", "long_question_16k", "common_words_16k"};

void BM_FtsSearchNotes(benchmark::State& state) {
  auto& f = fixture();
  const auto& q = queries()[static_cast<std::size_t>(state.range(0))];
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = br::fts_search_notes(*f.db, q);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    n = r->size();
  }
  state.SetLabel(kQueryNames[state.range(0)]);
  state.counters["hits"] = static_cast<double>(n);
}

// A question answered without a model: the notes it is answered from (no embedding at hand,
// so by their words alone), then the straight pull from them, which scores each by the words
// of the question.
void BM_AskWithoutModel(benchmark::State& state) {
  auto& f = fixture();
  const auto& q = queries()[static_cast<std::size_t>(state.range(0))];
  const vorda::brains::QueryEmbedder no_vectors = [](const std::string&) -> vorda::Result<std::vector<float>> {
    return vorda::err("no embedding engine");
  };
  std::size_t cited = 0;
  for (auto _ : state) {
    auto found = br::retrieve_context_notes(*f.db, q, vorda::organizer::kAskNotes, no_vectors);
    auto answer = vorda::organizer::straight_pull_answer(q, vorda::organizer::load_cited_notes(*f.db, found.notes));
    benchmark::DoNotOptimize(answer.data());
    cited = found.citations.size();
  }
  state.SetLabel(kQueryNames[state.range(0)]);
  state.counters["cited"] = static_cast<double>(cited);
}

void BM_FtsBareStatements(benchmark::State& state) {
  auto& f = fixture();
  const auto& q = queries()[static_cast<std::size_t>(state.range(0))];
  int n = 0;
  for (auto _ : state) n = bare_search(f.bare, q);
  state.SetLabel(kQueryNames[state.range(0)]);
  state.counters["hits"] = n;
}

void BM_FtsJoinFreeMatch(benchmark::State& state) {
  auto& f = fixture();
  const auto& q = queries()[static_cast<std::size_t>(state.range(0))];
  const std::string match = br::fts_match_expression(q);
  int n = 0;
  for (auto _ : state) n = run_bare(f.bare, kJoinFreeSql, match);
  state.SetLabel(kQueryNames[state.range(0)]);
  state.counters["hits"] = n;
}

void BM_RankNotesByEmbedding(benchmark::State& state) {
  auto& f = fixture();
  vorda::store::forget_note_vectors();
  const long before = rss_kib();
  (void)vorda::store::rank_notes_by_embedding(*f.db, f.query);  // the vectors are read once, then kept
  for (auto _ : state) {
    auto r = vorda::store::rank_notes_by_embedding(*f.db, f.query);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["rss_growth_MiB"] = static_cast<double>(rss_kib() - before) / 1024.0;
}

void BM_SemanticSearchNotes(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = vorda::store::semantic_search_notes(*f.db, f.query, 8);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["rss_MiB"] = static_cast<double>(rss_kib()) / 1024.0;
}

// The first search after another connection wrote: the vectors are read again.
void BM_SemanticSearchAfterAnotherWrite(benchmark::State& state) {
  auto& f = fixture();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string sql = "UPDATE settings SET value='" + std::to_string(++i) + "' WHERE key='bench'";
    sqlite3_exec(f.bare, "INSERT OR REPLACE INTO settings(key, value) VALUES ('bench', '0')", nullptr, nullptr, nullptr);
    sqlite3_exec(f.bare, sql.c_str(), nullptr, nullptr, nullptr);
    state.ResumeTiming();
    auto r = vorda::store::semantic_search_notes(*f.db, f.query, 8);
    if (!r.ok()) state.SkipWithError(r.error().c_str());
  }
}

// The baseline: every vector's dot product with the query, eight partial sums each.
void BM_InMemoryDotScan(benchmark::State& state) {
  auto& f = fixture();
  std::vector<float> scores(kNotes);
  for (auto _ : state) {
    const float* q = f.query.data();
    for (int j = 0; j < kNotes; ++j) {
      const float* v = f.vectors.data() + static_cast<std::size_t>(j) * vorda::rules::kEmbeddingDims;
      float s[8] = {};
      for (std::size_t i = 0; i < vorda::rules::kEmbeddingDims; i += 8)
        for (int k = 0; k < 8; ++k) s[k] += q[i + k] * v[i + k];
      scores[j] = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
    }
    benchmark::DoNotOptimize(scores.data());
  }
}

BENCHMARK(BM_FtsSearchNotes)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AskWithoutModel)->DenseRange(4, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtsBareStatements)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FtsJoinFreeMatch)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InMemoryDotScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankNotesByEmbedding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticSearchNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SemanticSearchAfterAnotherWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
