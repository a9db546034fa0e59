// vorda-dev install whisper|local-models [TIER] [--machine FILE]: runs the speech engine setup
// or the local model installation against the data folder that APPDATA names, printing each
// event as `event NAME JSON`, then `ok` or `err <text>`. --machine FILE replaces the machine
// probe with a profile (JSON, as `vorda-dev engines` reads it).
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devtools/devtools.h"
#include "engines/model_install.h"
#include "engines/whisper_setup.h"
#include "runtime/state.h"

namespace {

class ProgressPrinter final : public vorda::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::printf("event %.*s %s\n", static_cast<int>(name.size()), name.data(), payload.dump().c_str());
    std::fflush(stdout);
  }
};

int install_usage() {
  std::fprintf(stderr, "usage: vorda-dev install whisper|local-models [TIER] [--machine FILE]\n");
  return 2;
}

int run_install(vorda::dev::Args raw) {
  std::vector<std::string> args(raw.begin(), raw.end());
  if (!vorda::dev::take_machine_option(args)) return install_usage();
  if (args.empty() || args.size() > 2) return install_usage();
  auto app = vorda::runtime::App::create(std::make_shared<ProgressPrinter>());
  vorda::Status result;
  if (args[0] == "whisper" && args.size() == 1) {
    result = vorda::engines::ensure_whisper_setup(*app);
  } else if (args[0] == "local-models") {
    std::optional<std::string> tier;
    if (args.size() == 2) tier = args[1];
    result = vorda::engines::install_local_models(*app, tier);
  } else {
    return install_usage();
  }
  if (!result) {
    std::printf("err %s\n", result.error().c_str());
    return 1;
  }
  std::printf("ok\n");
  return 0;
}

vorda::dev::Registration install_registration{"install", "install whisper|local-models [TIER] [--machine FILE]", run_install};

}  // namespace
