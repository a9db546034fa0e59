// vorda-dev pipeline [--until-idle] [--timeout SECS]: starts the note pipeline on the data
// folder that APPDATA names (the same setup as the desktop application, without a window)
// and prints every event as it comes, one per line as "event NAME PAYLOAD". With
// --until-idle it exits 0 as soon as nothing is left to do (no clip pending or being
// transcribed, no session due for organizing, no organize pass or finisher running);
// otherwise it runs until the time-out. At the time-out (120 s unless given) it exits 1
// with --until-idle, 0 without. Bad usage exits 2.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/setup.h"
#include "devtools/devtools.h"
#include "json/writer.h"
#include "pipeline/pipeline_start.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "util/events.h"

namespace {

using namespace std::chrono_literals;

class PrintingSink final : public vorda::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::string line = "event " + std::string(name) + " " + vorda::json::dump(payload) + "\n";
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

int pipeline_usage() {
  std::fprintf(stderr, "usage: vorda-dev pipeline [--until-idle] [--timeout SECS]\n");
  return 2;
}

int run_pipeline(vorda::dev::Args args) {
  bool until_idle = false;
  long timeout_secs = 120;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    if (a == "--until-idle") {
      until_idle = true;
    } else if (a == "--timeout" && i + 1 < args.size()) {
      char* end = nullptr;
      const std::string v = args[++i];
      timeout_secs = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || timeout_secs <= 0) return pipeline_usage();
    } else {
      return pipeline_usage();
    }
  }
  auto app = vorda::runtime::App::create(std::make_shared<PrintingSink>());
  if (auto setup = vorda::app::setup_headless(*app); !setup) {
    std::fprintf(stderr, "vorda-dev pipeline: setup failed: %s\n", setup.error().c_str());
    return 1;
  }
  auto state = app->state();
  vorda::pipeline::start_pipeline(*app, state->db);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  int code = until_idle ? 1 : 0;
  int idle_polls = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    if (!until_idle) continue;
    // Two quiet looks in a row: a clip handed from the queue to a finisher is never
    // caught between the two.
    idle_polls = vorda::pipeline::pipeline_idle(*state->db) ? idle_polls + 1 : 0;
    if (idle_polls >= 2) {
      code = 0;
      break;
    }
  }
  vorda::runtime::stop_pipeline_threads(10s);
  std::fflush(stdout);
  return code;
}

vorda::dev::Registration pipeline_registration{"pipeline", "pipeline [--until-idle] [--timeout SECS]   run the note pipeline on APPDATA",
                             run_pipeline};

}  // namespace
