// Shared pieces of the organizer tests that run model work: a fresh data folder, the fake
// `llama-cli` in a folder of its own, engines that fail (nothing listening on the chat port), and
// the records of one logger.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engines/engine_choice.h"
#include "engines/local_servers.h"
#include "organizer/blocking_completion.h"
#include "platform/machine.h"
#include "support/test_ports.h"
#include "runtime/data_dir.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "util/log.h"

namespace vorda::testing {

// The fake runner (as llama-completion, the one-shot program of current releases) copied
// into a folder of its own, with a model file beside it.
struct FakeRunner {
  std::filesystem::path dir = fresh_dir("llama-cli");
  std::filesystem::path exe = dir / "llama-completion";
  std::filesystem::path model = dir / "organize.gguf";
  FakeRunner() {
    std::filesystem::copy_file(binary_dir() / "fakes" / "llama_cli", exe);
    write_file(model, "gguf");
  }
  organizer::OrganizeEngine engine() const { return {exe.string(), model.string()}; }
  void control(const nlohmann::json& c) const { write_file(dir / "fake-llama-cli.json", c.dump()); }
  std::vector<nlohmann::json> log(const char* name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / name);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> argv() const { return log("fake-llama-cli-argv.log"); }
  std::vector<nlohmann::json> prompts() const { return log("fake-llama-cli-prompt.log"); }
};

// The organize job local with no server configured (every engine call fails with
// "llm_server not initialized"), nothing on the chat port, no cloud engine, a machine with
// `free_gib` of free memory, and a fresh data and runtime folder.
inline void failing_local_engine(double free_gib) {
  setenv("APPDATA", fresh_dir("appdata").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", fresh_dir("runtime").c_str(), 1);
  engines::reset_engine_state();
  engines::reset_llm_runtime();
  engines::set_think_jobs(engines::think_jobs_for_engine("local"));
  auto t = engines::local_server_tuning();
  t.chat_port = reserved_port();
  // Nothing listens there, which a health check learns at once; a test's own peer on the port
  // answers its health check as late as a busy machine lets it.
  t.health_timeout = kStateWait;
  engines::set_local_server_tuning(t);
  platform::MachineFigures f;
  f.total_ram_gb = 32;
  f.available_ram_gb = free_gib;
  f.cpu_threads = 4;
  platform::set_machine(std::make_shared<platform::FixedMachine>(f));
}

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

}  // namespace vorda::testing
