// vorda-dev invoke NAME 'JSON': runs one command through the real dispatcher against the
// data folder that APPDATA names (the same setup as the desktop application, without a
// window), then prints the answer on the first line (the JSON text of a success, the
// text of a failure) and every event emitted while the command ran, one per line as
// "event NAME PAYLOAD". Exit status 0 for a success, 1 for a failure, 2 for bad usage.
// A folder brain's index that the command started is waited for before the exit.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/dispatch.h"
#include "app/setup.h"
#include "brains/repo_indexer.h"
#include "devtools/devtools.h"
#include "json/writer.h"
#include "util/events.h"

namespace {

int run_invoke(vorda::dev::Args args) {
  if (args.size() < 1 || args.size() > 2) {
    std::fprintf(stderr, "usage: vorda-dev invoke NAME ['JSON']\n");
    return 2;
  }
  std::string name = args[0];
  std::string json = args.size() == 2 ? args[1] : "{}";
  auto events = std::make_shared<vorda::RecordingEventSink>();
  auto app = vorda::runtime::App::create(events);
  auto setup = vorda::app::setup_headless(*app);
  if (!setup.ok()) {
    std::fprintf(stderr, "vorda-dev invoke: setup failed: %s\n", setup.error().c_str());
    return 1;
  }
  vorda::commands::Answer answer = vorda::app::invoke_command(app, name, json);
  const std::string& first = answer.ok ? answer.json : answer.error;  // an answer of GBs is not copied
  std::fwrite(first.data(), 1, first.size(), stdout);
  std::fputc('\n', stdout);
  for (const auto& e : events->events()) {
    std::string line = "event " + e.name + " " + vorda::json::dump(e.payload);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  // A command that started a folder brain's index has done its work once the index has:
  // the program's exit would otherwise stop it half done.
  (void)vorda::brains::index_jobs().wait_none(std::chrono::minutes(10));
  return answer.ok ? 0 : 1;
}

vorda::dev::Registration invoke_registration{"invoke", "invoke NAME ['JSON']   run one command against the data folder of APPDATA",
                             run_invoke};

}  // namespace
