// vorda-dev engines SUBCOMMAND [--machine FILE]: the engines against the data folder that
// APPDATA names, with the engine settings loaded from its database as the pipeline's
// start loads them.
//   engines status        the local AI status as JSON
//   engines resolve JOB   "local", "service {model} {job}", "endpoint {base_url} {model}"
//                         (never the key), or "err {text}"
//   engines embed query|document TEXT
//                         "ok {length} {first values}" or "err {text}"; the servers it
//                         started are stopped before it exits
//   engines complete JOB [--stream]
//                         reads a prompt on standard input; prints each streamed piece as
//                         "piece {json text}", then "ok {answer}" or "err {text}"
//   engines test          the connection test of the stored cloud engine: "ok {message}"
//                         or "err {message}"
// --machine FILE replaces the machine probe with a profile (JSON: nvidiaGb, amdGb,
// totalRamGb, availableRamGb, freeDiskGb, cpuThreads); --embed-port N and --chat-port N move
// the servers off their usual ports (tests run in parallel).
#include <cstdio>
#include <string>
#include <vector>

#include "devtools/devtools.h"
#include "engines/completions.h"
#include "engines/embeddings.h"
#include "engines/engine_choice.h"
#include "engines/engine_settings.h"
#include "engines/engine_test.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "json/json.h"
#include "platform/machine.h"
#include "runtime/data_dir.h"
#include "store/db.h"

namespace vorda::dev {
namespace {

int engines_usage() {
  std::fprintf(stderr, "usage: vorda-dev engines status|resolve JOB|embed query|document TEXT [--machine FILE]\n");
  return 2;
}

std::shared_ptr<store::Db> open_store() {
  auto path = runtime::db_path();
  if (!path) {
    std::printf("err %s\n", path.error().c_str());
    return nullptr;
  }
  auto db = store::open_db(*path);
  if (!db) {
    std::printf("err %s\n", db.error().c_str());
    return nullptr;
  }
  return *db;
}

int run_engines(Args raw) {
  std::vector<std::string> args(raw.begin(), raw.end());
  if (!take_machine_option(args) || !take_port_options(args) || args.empty()) return engines_usage();
  const std::string sub = args[0];
  if (sub == "status" && args.size() == 1) {
    auto db = open_store();
    if (!db) return 1;
    engines::start_engines(*db);
    std::printf("%s\n", json::to_text(engines::get_local_ai_status()).c_str());
    return 0;
  }
  if (sub == "resolve" && args.size() == 2) {
    auto db = open_store();
    if (!db) return 1;
    engines::start_engines(*db);
    auto target = engines::resolve_job_engine(args[1]);
    if (!target) {
      std::printf("err %s\n", target.error().c_str());
      return 0;
    }
    if (std::holds_alternative<engines::LocalTarget>(*target)) {
      std::printf("local\n");
    } else if (auto* s = std::get_if<engines::ServiceTarget>(&*target)) {
      std::printf("service %s %s\n", json::to_text(s->model).c_str(), s->job.c_str());
    } else {
      const auto& c = std::get<engines::EndpointTarget>(*target).config;
      std::printf("endpoint %s %s\n", c.base_url.c_str(), json::to_text(c.model).c_str());
    }
    return 0;
  }
  if (sub == "embed" && args.size() == 3 && (args[1] == "query" || args[1] == "document")) {
    auto db = open_store();
    if (!db) return 1;
    engines::start_engines(*db);
    auto v = args[1] == "query" ? engines::embed_query(args[2]) : engines::embed_document(args[2]);
    engines::stop_model_servers();
    if (!v) {
      std::printf("err %s\n", v.error().c_str());
      return 0;
    }
    std::string line = "ok " + std::to_string(v->size());
    for (std::size_t i = 0; i < v->size() && i < 4; ++i) line += " " + json::to_text((*v)[i]);
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (sub == "complete" && (args.size() == 2 || (args.size() == 3 && args[2] == "--stream"))) {
    auto db = open_store();
    if (!db) return 1;
    engines::start_engines(*db);
    const std::string prompt = read_stdin();
    const std::string job = args[1];
    auto print_piece = [](std::string_view piece) {
      std::printf("piece %s\n", json::to_text(std::string(piece)).c_str());
      std::fflush(stdout);
    };
    Result<std::string> r = err("");
    if (args.size() == 3) {
      if (job == "chat")
        r = engines::stream_ask_completion(prompt, 500, print_piece);
      else if (job == "dictation")
        r = engines::stream_dictation_completion(prompt, 0, print_piece);
      else
        r = engines::stream_organize_completion(job, prompt, 3600, print_piece);
    } else {
      r = job == "dictation" ? engines::dictation_completion(prompt, 280) : engines::blocking_completion(prompt, 3600);
    }
    engines::stop_model_servers();
    if (r)
      std::printf("ok %s\n", r->c_str());
    else
      std::printf("err %s\n", r.error().c_str());
    return 0;
  }
  if (sub == "test" && args.size() == 1) {
    auto db = open_store();
    if (!db) return 1;
    engines::start_engines(*db);
    auto [message, ok] = engines::run_engine_test_blocking(engines::load_cloud_engine_config(*db));
    std::printf("%s %s\n", ok ? "ok" : "err", message.c_str());
    return 0;
  }
  return engines_usage();
}

Registration engines_registration{"engines", "engines status|resolve JOB|embed query|document TEXT|complete JOB [--stream]|test [--machine FILE]", run_engines};

}  // namespace
}  // namespace vorda::dev
