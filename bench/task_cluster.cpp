// Clustering the tasks of one project: how the time grows from 200 to 2,000 tasks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "rules/task_cluster.h"

namespace {

using vorda::records::ActionItem;

// Tasks as a project collects them: a mix of agent, human and decision work, some said twice in
// other words, with evidence sentences on about half of them.
std::vector<ActionItem> project_tasks(std::size_t n) {
  static const char* verbs[] = {"Fix", "Add", "Call", "Email", "Decide", "Update the", "Review", "Send", "Choose",
                                "Deploy", "Ask", "Schedule a", "Write", "Refactor", "Visit", "Order"};
  static const char* objects[] = {"login page",     "invoice for the roof", "vendor pricing",  "database schema",
                                  "supplier quote", "onboarding form",      "Postgres or SQLite", "gutter photos",
                                  "release branch", "customer renewal",     "API endpoint",    "landlord about the lease",
                                  "search screen",  "budget for Q3",        "config script",   "site inspection"};
  static const char* tails[] = {"", " today", " before Friday", " with Dana", " for the team", " again",
                                " next week", " and the notes"};
  std::mt19937 rng(42);
  std::vector<ActionItem> tasks;
  tasks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ActionItem t;
    t.text = std::string(verbs[rng() % std::size(verbs)]) + " " + objects[rng() % std::size(objects)] +
             tails[rng() % std::size(tails)] + " #" + std::to_string(rng() % (n / 4 + 1));
    if (rng() % 2) t.evidence = "We said " + t.text + " during the call on Monday.";
    if (rng() % 5 == 0) t.kind = rng() % 2 ? "agent" : "human";
    tasks.push_back(std::move(t));
  }
  return tasks;
}

void BM_ClusterTasks(benchmark::State& state) {
  auto tasks = project_tasks(static_cast<std::size_t>(state.range(0)));
  std::size_t groups = 0;
  for (auto _ : state) {
    auto g = vorda::rules::cluster_tasks(tasks);
    groups = g.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ClusterTasks)->Arg(200)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_MergeSimilarTasks(benchmark::State& state) {
  auto tasks = project_tasks(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vorda::rules::merge_similar_tasks(tasks));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeSimilarTasks)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();

// For comparison: the same pairs tested one by one, every pair working out both tasks' kinds
// and word sets again (what clustering costs without the per-task preparation).
void BM_PairwiseLookAlike(benchmark::State& state) {
  auto tasks = project_tasks(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t alike = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i)
      for (std::size_t j = i + 1; j < tasks.size(); ++j) alike += vorda::rules::tasks_look_alike(tasks[i], tasks[j]);
    benchmark::DoNotOptimize(alike);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PairwiseLookAlike)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
