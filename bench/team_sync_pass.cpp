// One team sync pass over a real database file of 2,000 ready notes of 10 team tasks,
// pulling 500 newer task changes from a loopback service, against one read of the action
// list on the same file. The pass reads the cards once and keeps them current, so its time
// should stay a small multiple of one action list (the "pass/list" counter).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integrations/team_sync.h"
#include "records/action_item.h"
#include "store/db.h"
#include "taskstore/action_list.h"
#include "taskstore/projects.h"

namespace {

namespace fs = std::filesystem;
using namespace vorda;

// One id serves as the local project, as the project_id of the notes and as project_remote_id in
// the pulled tasks; the three have to agree.
constexpr const char* kTeam = "proj::team::bench";

// Holds the database and the loopback service for the whole run. The order of setup matters: the
// notes are stored and the first pull body is ready before the service starts, and the account is
// pointed at the service only once it is running.
struct Fixture {
  Fixture() {
    dir = fs::temp_directory_path() / fmt::format("vorda-bench-sync-{}", getpid());
    fs::create_directories(dir);
    db = *store::open_db(dir / "vorda.db");
    (void)taskstore::upsert_team_project(*db, kTeam, "Bench", "");
    (void)db->transact([&](store::Conn& c) -> Status {
      for (int n = 0; n < 2000; ++n) {
        std::vector<records::ActionItem> items;
        for (int t = 0; t < 10; ++t) {
          records::ActionItem a;
          // The note and task numbers make each text unique. set_pull rebuilds the same wording,
          // so the two formats must change together.
          a.text = fmt::format("Task {} of note {} about subject {}", t, n, (n * 7 + t) % 977);
          items.push_back(a);
        }
        c.execute("INSERT INTO notes (id, title, created_at, status, action_items_json, project_id) VALUES "
                  "(?1, 'Note', ?2, 'ready', ?3, ?4)",
                  fmt::format("n{}", n), fmt::format("2026-01-01T00:{:02}:{:02}+00:00", n / 60 % 60, n % 60),
                  records::action_items_to_json(items), std::string(kTeam));
      }
      return {};
    });
    set_pull(0);
    // Pushes are accepted with an empty object and not kept, so what is pulled depends on set_pull
    // alone.
    server.Post("/api/sync/push", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    server.Get("/api/sync/pull", [this](const httplib::Request&, httplib::Response& res) {
      // Requests are handled on the server's threads while the benchmark thread swaps the body,
      // hence the lock.
      std::lock_guard lock(mutex);
      res.set_content(pull_body, "application/json");
    });
    // Letting the system pick the port keeps parallel runs from clashing, and binding first makes
    // the number known before the listener starts.
    port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server is stopped, so it gets a thread of its own.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)integrations::apply_account_team(*db, fmt::format("http://127.0.0.1:{}", port), "bench-token", "t", true);
  }
  // 500 pulled changes, each newer than anything stored (round `round` of the benchmark).
  void set_pull(int round) {
    nlohmann::json tasks = nlohmann::json::array();
    for (int i = 0; i < 500; ++i) {
      // Takes one task from every fourth note, n0 to n1996. For i = 13 that is task 3 of note 52,
      // whose subject is (364 + 3) % 977 = 367, exactly as stored by the constructor.
      const std::string note = fmt::format("n{}", i * 4);
      const std::string text = fmt::format("Task {} of note {} about subject {}", i % 10, i * 4, (i * 4 * 7 + i % 10) % 977);
      tasks.push_back({{"remote_id", integrations::shared_task_remote_id(note, text)}, {"text", text},
                       {"status", round % 2 ? "todo" : "doing"}, {"kind", "human"}, {"project_remote_id", kTeam},
                       {"owner", round % 2 ? "" : "Ann"}, {"updated_at", fmt::format("{}-01-01T00:00:00+00:00", 2100 + round)}});
    }
    // Locked only for the swap, after the tasks are built, so a request waits as briefly as
    // possible.
    std::lock_guard lock(mutex);
    pull_body = nlohmann::json{{"tasks", tasks}, {"now", "1"}}.dump();
  }
  // The server has to stop before join can return, and the thread must be joined before the
  // members its handlers use are destroyed. The database is released before its folder is deleted.
  ~Fixture() {
    server.stop();
    thread.join();
    db.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<store::Db> db;
  std::mutex mutex;
  std::string pull_body;
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

// Built on first use and shared by both benchmarks; destroyed at program exit, which stops the
// service and removes the folder.
Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_of_list() {
  auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(taskstore::list_actions(*fixture().db));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ActionList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(taskstore::list_actions(*fixture().db));
}
BENCHMARK(BM_ActionList)->Unit(benchmark::kMillisecond);

// Times each pass by hand besides the benchmark's own clock, because the ratio needs the pass and
// list times separately.
void BM_SyncPass(benchmark::State& state) {
  double pass = 0;
  double list = 0;
  int round = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = integrations::push_pull_sync(*fixture().db);
    pass += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    // Building the next 500 changes and reading the list are kept out of the reported pass time.
    state.PauseTiming();
    // The next pass pulls changes newer again.
    fixture().set_pull(++round);
    list += seconds_of_list();
    state.ResumeTiming();
  }
  // Both sums cover the same number of rounds, so their quotient equals the ratio of the averages:
  // 0.6 s of passes against 0.3 s of lists gives 2.
  state.counters["pass/list"] = list > 0 ? pass / list : 0;
}
BENCHMARK(BM_SyncPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
