// embed_document against a real (fake) llama-server from a scratch data folder, beside the
// same POST sent straight to it: the difference is what each call adds (the listener
// check, the /health probe and the GPU build check). The report's "ratio" counter is
// the per-call cost of embed_document over a direct POST.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"
#include "engines/embeddings.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "net/http_client.h"
#include "platform/machine.h"
#include "platform/sockets.h"
#include "runtime/data_dir.h"

namespace fs = std::filesystem;
using namespace vorda;
using vorda::bench::touch;

namespace {

// Times embedding one fixed sentence two ways against a server process started for this run. Both
// benchmarks first go through set_up, which lays out a scratch data folder, picks ports, starts
// the runtime and waits on ensure_embed_server; the second caller finds that done and goes
// straight to timing. The direct path takes its port and key from the engine's own settings, so
// both requests reach the same server.
bool set_up() {
  static bool done = false;
  if (done) return true;
  char tmpl[] = "/tmp/vorda-bench-XXXXXX";
  // mkdtemp writes the final name into tmpl itself, so it must be a writable array and not a
  // string literal.
  if (!::mkdtemp(tmpl)) return false;
  ::setenv("APPDATA", tmpl, 1);
  auto data = runtime::resolve_data_dir();
  if (!data) return false;
  const fs::path exe = *data / "bin" / runtime::kLlamaFolder / "llama-server";
  fs::create_directories(exe.parent_path());
  fs::copy_file(fs::path(VORDA_BENCH_FAKES) / "llama_server", exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);
  touch(*data / "models" / engines::kEmbedModelFile);
  touch(*data / "models" / "chat.gguf");
  platform::MachineFigures none;
  platform::set_machine(std::make_shared<platform::FixedMachine>(none));
  engines::LocalServerTuning t;
  t.chat_port = platform::free_loopback_port().value();
  t.embed_port = platform::free_loopback_port().value();
  t.poll_interval = std::chrono::milliseconds(20);
  // The ports have to be in place before the runtime starts, and BM_DirectPost later reads
  // embed_port back from this same tuning.
  engines::set_local_server_tuning(t);
  engines::start_llm_runtime(exe, *data / "models" / "chat.gguf", *data / "models" / engines::kEmbedModelFile);
  // Stays false when the server fails to come up, so a later call repeats the whole set-up in a
  // new folder.
  done = engines::ensure_embed_server().ok();
  std::atexit([] { engines::stop_model_servers(); });
  return done;
}

const std::string kText = "The quarterly planning meeting moved the launch to March and assigned the review to Dana.";

void BM_EmbedDocument(benchmark::State& state) {
  if (!set_up()) return state.SkipWithError("fake llama-server did not start");
  for (auto _ : state) {
    auto v = engines::embed_document(kText);
    if (!v) return state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v->data());
  }
}

void BM_DirectPost(benchmark::State& state) {
  if (!set_up()) return state.SkipWithError("fake llama-server did not start");
  const std::string url = engines::local_server_url(engines::local_server_tuning().embed_port, "/v1/embeddings");
  const std::string key = *engines::local_server_key();
  // kText is pasted in without JSON escaping, so it must hold no quote, backslash or control
  // character.
  const std::string body = std::string(R"({"input":["search_document: )") + kText + "\"]}";
  for (auto _ : state) {
    net::Request req = net::Request::post_json(url, body);
    req.bearer(key);
    auto r = net::send(req);
    if (!r || r->status != 200) return state.SkipWithError("direct POST failed");
    benchmark::DoNotOptimize(r->body.data());
  }
}

// A fixed count gives both benchmarks the same number of calls to average over.
BENCHMARK(BM_EmbedDocument)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectPost)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
