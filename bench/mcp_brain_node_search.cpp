// The brain-node half of the agents' search: every stored node of one brain loaded with its
// 768 floats, scored against the query (by name and path, then by meaning) and sorted, for
// brains of 1,000, 10,000 and 50,000 nodes, against scoring the same nodes already in memory.
// Each run reports the ratio of the two and its own peak resident memory (the peak is reset
// at its start; the in-memory runs also show what the allocator kept from earlier runs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "brains/brain_store.h"
#include "mcp/brain_node_search.h"
#include "store/db.h"

namespace {

namespace fs = std::filesystem;
namespace br = vorda::brains;

constexpr std::size_t kDims = 768;
constexpr const char* kBrain = "repo::bench";
constexpr const char* kQuery = "retry budget";  // no label or path holds it: every node is scored by meaning

// Resets the peak resident size, so each run reports its own peak.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return 0;
}

std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> d;
  std::vector<float> v(kDims);
  for (auto& x : v) x = d(rng);
  return v;
}

struct BrainFixture {
  fs::path dir;
  std::shared_ptr<vorda::store::Db> db;
  std::vector<float> query;

  explicit BrainFixture(int nodes) {
    const char* tmp = std::getenv("TMPDIR");
    dir = fs::path(tmp && *tmp ? tmp : "/tmp") /
          ("vorda-bench-brain-" + std::to_string(::getpid()) + "-" + std::to_string(nodes));
    fs::create_directories(dir);
    db = vorda::store::open_db(dir / "vorda.db").value();
    std::mt19937 rng(42);
    query = random_vector(rng);
    std::vector<br::NodeWithVector> rows;
    rows.reserve(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i) {
      vorda::records::BrainNode n;
      n.id = "file:src/part" + std::to_string(i % 97) + "/unit" + std::to_string(i) + ".cpp";
      n.label = "unit" + std::to_string(i) + ".cpp";
      n.kind = "file";
      n.refId = "src/part" + std::to_string(i % 97) + "/unit" + std::to_string(i) + ".cpp";
      n.summary = "Handles part " + std::to_string(i % 97) + " of the pipeline.";
      n.group = "part" + std::to_string(i % 97);
      // One node in ten lies close to the query, so the sort has hits to order.
      std::vector<float> v = random_vector(rng);
      if (i % 10 == 0)
        for (std::size_t d = 0; d < kDims; ++d) v[d] = query[d] + 0.3f * v[d];
      rows.emplace_back(std::move(n), std::move(v));
    }
    if (auto s = br::insert_brain_nodes(*db, kBrain, rows); !s.ok()) std::abort();
  }
  ~BrainFixture() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BrainFixture& fixture(int nodes) {
  static std::map<int, std::unique_ptr<BrainFixture>> made;
  auto& f = made[nodes];
  if (!f) f = std::make_unique<BrainFixture>(nodes);
  return *f;
}

std::size_t load_score_sort(BrainFixture& f) {
  auto nodes = br::load_brain_nodes_with_embeddings(*f.db, std::string(kBrain));
  if (!nodes.ok()) return 0;
  return vorda::mcp::score_brain_nodes(*nodes, kQuery, f.query).size();
}

// Load, score and sort, as the search tool does on every call; the same scoring of nodes
// already in memory is timed after the loop, giving the ratio.
void BM_LoadScoreSort(benchmark::State& state) {
  BrainFixture& f = fixture(static_cast<int>(state.range(0)));
  reset_peak();
  std::size_t kept = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(kept = load_score_sort(f));
  const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
                      static_cast<double>(state.iterations());

  auto nodes = br::load_brain_nodes_with_embeddings(*f.db, std::string(kBrain));
  const int rounds = 10;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(vorda::mcp::score_brain_nodes(*nodes, kQuery, f.query));
  const double in_memory = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;

  state.counters["kept"] = static_cast<double>(kept);
  state.counters["in_memory_ms"] = in_memory * 1000.0;
  state.counters["ratio"] = in_memory > 0 ? full / in_memory : 0.0;
  state.counters["peak_MiB"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
}

void BM_ScoreInMemory(benchmark::State& state) {
  BrainFixture& f = fixture(static_cast<int>(state.range(0)));
  reset_peak();
  auto nodes = br::load_brain_nodes_with_embeddings(*f.db, std::string(kBrain));
  for (auto _ : state) benchmark::DoNotOptimize(vorda::mcp::score_brain_nodes(*nodes, kQuery, f.query));
  state.counters["peak_MiB"] = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
}

}  // namespace

BENCHMARK(BM_LoadScoreSort)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreInMemory)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
