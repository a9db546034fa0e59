// One organize pass that files four topics, among 1,000 and among 10,000 ready notes that carry
// vectors, beside a bare load of those vectors: the pass reads every stored vector once for the
// catalog, and twice per topic (the duplicate test and the similarity links), so its growth with
// the number of notes should follow the bare load's. Embeddings come from the fake llama-server,
// the model's answer from a loopback OpenAI-style endpoint.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "bench_support.h"
#include "engines/embeddings.h"
#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "pipeline/organize_session.h"
#include "platform/machine.h"
#include "platform/sockets.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/note_embeddings.h"
#include "store/organizer_writes.h"
#include "store/sessions.h"

namespace fs = std::filesystem;
using namespace vorda;
using vorda::bench::touch;

namespace {

// The organizer's answer is JSON inside JSON: `answer` is dumped to text and that text becomes the
// `content` string of one streamed delta. The body is that single event followed by the `[DONE]`
// event, so a client gets the whole answer in one piece.
std::string answer_sse() {
  nlohmann::json topics = nlohmann::json::array();
  for (const char* t : {"Budget review", "Kitchen cabinets", "Hiring plan", "Garden shed roof"}) {
    topics.push_back({{"title", t}, {"summary", std::string("What was said about ") + t + "."}, {"tags", {t}}});
  }
  const nlohmann::json answer = {{"title", "Weekly sync"}, {"summary", "Four topics."}, {"topic_notes", topics}};
  const nlohmann::json piece = {{"choices", {{{"index", 0}, {"delta", {{"content", answer.dump()}}}}}}};
  return "data: " + piece.dump() + "\n\ndata: [DONE]\n\n";
}

struct Setup {
  httplib::Server chat;
  std::thread chat_thread;
  // Keyed by note count. Each database is filled once and then shared by both benchmarks, so
  // whatever an organize pass writes is still there for later runs.
  std::map<int, std::shared_ptr<store::Db>> dbs;
  std::shared_ptr<runtime::App> app = runtime::App::create(nullptr);
  fs::path data;
  bool ok = false;

  // An early return leaves `ok` false, which the benchmarks check before they use anything else.
  // The destructor still runs in that case, so it has to cope with a half-built object.
  Setup() {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vorda-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    ::setenv("APPDATA", tmpl, 1);
    auto d = runtime::resolve_data_dir();
    if (!d) return;
    data = *d;
    const fs::path exe = data / "bin" / runtime::kLlamaFolder / "llama-server";
    fs::create_directories(exe.parent_path());
    fs::copy_file(fs::path(VORDA_BENCH_FAKES) / "llama_server", exe, fs::copy_options::overwrite_existing);
    // Replaces the copied file's mode with read, write and execute for the owner, because the copy
    // is started as a program below.
    fs::permissions(exe, fs::perms::owner_all);
    touch(data / "models" / engines::kEmbedModelFile);
    touch(data / "models" / "chat.gguf");
    platform::set_machine(std::make_shared<platform::FixedMachine>(platform::MachineFigures{}));
    engines::LocalServerTuning t;
    t.chat_port = platform::free_loopback_port().value();
    t.embed_port = platform::free_loopback_port().value();
    t.poll_interval = std::chrono::milliseconds(20);
    engines::set_local_server_tuning(t);
    engines::start_llm_runtime(exe, data / "models" / "chat.gguf", data / "models" / engines::kEmbedModelFile);
    if (!engines::ensure_embed_server().ok()) return;

    const std::string sse = answer_sse();
    // The handler outlives this constructor, so it keeps its own copy of the text and sends the
    // same bytes for each request.
    chat.Post("/v1/chat/completions", [sse](const httplib::Request&, httplib::Response& res) {
      res.set_content(sse, "text/event-stream");
    });
    // Binding comes before the thread starts, so the port is already known when the engine
    // settings below are built from it.
    const int port = chat.bind_to_any_port("127.0.0.1");
    chat_thread = std::thread([this] { chat.listen_after_bind(); });
    engines::set_think_jobs(engines::default_think_jobs());
    engines::apply_engine_settings({"cloud", "http://127.0.0.1:" + std::to_string(port) + "/v1", "sk-bench", "gpt-4o"});
    ok = true;
  }
  ~Setup() {
    // `stop` has to come before `join`: the thread sits in `listen_after_bind` until the server is
    // stopped.
    chat.stop();
    // The thread was never started if the constructor returned early, and joining such a thread
    // would throw.
    if (chat_thread.joinable()) chat_thread.join();
    engines::stop_model_servers();
  }

  // A database of `n` ready notes with random unit-ish vectors and one ended session.
  store::Db* db_with(int n) {
    // If opening fails the slot stays null, so a later call with the same `n` tries again. A
    // filled slot is returned at once, without adding notes.
    auto& slot = dbs[n];
    if (slot) return slot.get();
    auto opened = store::open_db(data / ("notes-" + std::to_string(n) + ".db"));
    if (!opened) return nullptr;
    slot = *opened;
    // Seeded anew for each database, so runs are repeatable and the 1,000-note store holds the
    // same vectors as the first 1,000 notes of the 10,000-note store.
    std::mt19937 rng(42);
    std::normal_distribution<float> g;
    for (int i = 0; i < n; ++i) {
      const std::string id = "n" + std::to_string(i);
      (void)store::upsert_ready_note(*slot, id, "", "2026-01-01T00:00:00+00:00", "Stored note " + std::to_string(i),
                                     "", "Something else entirely.", "t", {}, {{"Stored", {}}}, {}, 50);
      std::vector<float> v(engines::kEmbeddingDims);
      for (auto& x : v) x = g(rng);
      (void)store::set_note_embedding(*slot, id, v);
    }
    (void)store::insert_live_session(*slot, "s1", "2026-01-01T00:00:00+00:00", "whisper");
    (void)slot->run([](store::Conn& c) -> Status {
      // The transcript names the four subjects that the canned answer files as topics; the 400 x's
      // only add length.
      c.execute("UPDATE sessions SET status='ended', live_transcript=?1 WHERE id='s1'",
                std::string("We went over the budget, the kitchen cabinets, hiring and the shed roof. ") +
                    std::string(400, 'x'));
      return {};
    });
    // A borrowed pointer: `dbs` keeps the ownership, so it is valid as long as this Setup lives.
    return slot.get();
  }
};

Setup& setup() {
  // Built on the first call and kept until the program exits, so the server start is paid once. A
  // failed start is not tried again; later callers see the same `ok == false`.
  static Setup s;
  return s;
}

void BM_OrganizeFourTopics(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("fake llama-server or chat endpoint did not start");
  // Filling the database happens before the timed loop, so its cost stays out of the figures.
  store::Db* db = s.db_with(static_cast<int>(state.range(0)));
  if (!db) return state.SkipWithError("no database");
  // The aliasing constructor with an empty owner gives a `shared_ptr` that points at the database
  // without owning it, so dropping it deletes nothing.
  std::shared_ptr<store::Db> shared(std::shared_ptr<store::Db>{}, db);
  for (auto _ : state) {
    // The same session is organized again in each iteration, on a database the earlier passes have
    // already worked on.
    auto st = pipeline::organize_session(*s.app, shared, "s1");
    if (!st.ok()) return state.SkipWithError(st.error().c_str());
  }
}

void BM_LoadNoteEmbeddings(benchmark::State& state) {
  auto& s = setup();
  if (!s.ok) return state.SkipWithError("fake llama-server did not start");
  store::Db* db = s.db_with(static_cast<int>(state.range(0)));
  if (!db) return state.SkipWithError("no database");
  for (auto _ : state) {
    auto v = store::load_note_embeddings(*db);
    if (!v) return state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v->data());
  }
}

// The argument is the note count read through `state.range(0)`. Fixing five iterations keeps the
// number of passes over one database the same from run to run, where the library would otherwise
// choose it by elapsed time.
BENCHMARK(BM_OrganizeFourTopics)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadNoteEmbeddings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
