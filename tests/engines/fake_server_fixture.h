// The fake llama-server set up in a fresh data folder, with ports of its own, for the
// tests of the local servers and of the completions that use them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "engines_support.h"
#include "support/test_ports.h"
#include "support/wait.h"

namespace vorda::testing {

using namespace vorda::engines;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;


inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

inline bool process_gone(int pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_llm_runtime();
    reset_engine_state();
    set_local_ai_allowed(true);
    set_live_activity(false);
    data_ = vorda::testing::fresh_data_dir();
    bin_ = data_ / "bin" / "llama";
    fs::create_directories(bin_);
    exe_ = bin_ / "llama-server";
    fs::copy_file(vorda::testing::binary_dir() / "fakes" / "llama_server", exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    chat_model_ = place("models/Qwen2.5-7B-Instruct-Q4_K_M.gguf");
    embed_model_ = place(std::string("models/") + kEmbedModelFile);
    gpu(12, true);
    LocalServerTuning t;
    t.chat_port = reserved_port();
    t.embed_port = reserved_port();
    // The fake loads in 100 ms and answers at once, but on a machine busy with tests in parallel
    // its start, its health answer and its dictation answer can each take far longer than the
    // limits meant for a person at the keyboard (a dictation at load 40 typed its fallback when
    // the health answer took over 1 s): these limits only end a hang. The tests of a limit set
    // their own.
    t.chat_start_limit = kStateWait;
    t.embed_start_limit = kStateWait;
    t.poll_interval = 30ms;
    t.health_timeout = kStateWait;
    t.idle_tick = 1h;
    t.dictation_time_limit = kStateWait;
    set_local_server_tuning(t);
    start_llm_runtime(exe_, chat_model_, embed_model_);
  }
  void TearDown() override {
    reset_llm_runtime();
    reset_engine_state();
    set_local_ai_allowed(true);
    set_live_activity(false);
    vorda::platform::set_machine(nullptr);
  }
  // An NVIDIA card of `gb` (0: no GPU) with the Vulkan build beside the server or not.
  void gpu(double gb, bool vulkan) {
    vorda::testing::use_machine(vorda::testing::nvidia_pc(gb));
    std::error_code ec;
    fs::remove(bin_ / kVulkanLibrary, ec);
    if (vulkan) place(std::string("bin/llama/") + kVulkanLibrary);
  }
  void control(const json& j) { vorda::testing::write_file(bin_ / "fake-llama.json", j.dump()); }
  std::vector<std::vector<std::string>> starts() {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : lines_of(bin_ / "fake-llama-argv.log")) out.push_back(json::parse(l).get<std::vector<std::string>>());
    return out;
  }
  std::vector<json> requests(const std::string& path) {
    std::vector<json> out;
    for (const auto& l : lines_of(bin_ / "fake-llama-requests.log")) {
      json j = json::parse(l);
      if (j["path"] == path) out.push_back(j);
    }
    return out;
  }
  std::string key_file() { return (data_ / kServerKeyFile).string(); }
  std::string port(ServerKind k) {
    auto t = local_server_tuning();
    return std::to_string(k == ServerKind::Chat ? t.chat_port : t.embed_port);
  }

  fs::path data_, bin_, exe_, chat_model_, embed_model_;
};

}  // namespace vorda::testing
