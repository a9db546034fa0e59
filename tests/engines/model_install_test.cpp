// The local model installation against a loopback HTTPS server serving real archives (made
// with bsdtar, holding the fake llama-server) and models pinned by the test.
#include "engines/model_install.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "engines/engine_choice.h"
#include "engines/engine_layout.h"
#include "engines/local_servers.h"
#include "engines_support.h"
#include "platform/process.h"
#include "support/test_ports.h"
#include "runtime/state.h"
#include "support/download_peer.h"
#include "support/wait.h"

namespace vorda::engines {
namespace {

namespace fs = std::filesystem;
using testing::DownloadPeer;
using testing::ServeOptions;
using nlohmann::json;

struct Ev {
  std::string name, stage;
  int percent;
  std::string message;
};

class ModelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_llm_runtime();
    reset_engine_state();
    set_local_ai_allowed(true);
    data = testing::fresh_data_dir();
    testing::use_machine(testing::nvidia_pc(12));
  }
  void TearDown() override {
    reset_llm_runtime();
    reset_engine_state();
    platform::set_machine(nullptr);
  }
  // Serves everything an installation of `tier` downloads.
  void serve_all(DownloadPeer& peer, const std::string& tier_id) {
    peer.serve(kLlamaVulkanArchive, vulkan_archive());
    for (const LocalModelTier& t : local_model_tiers()) {
      if (t.id != tier_id) continue;
      unsigned seed = 2;
      for (const std::string& part : t.parts) {
        peer.serve(part, testing::pattern_bytes(1'000'000 + seed * 1000, seed));
        ++seed;
      }
    }
    peer.serve(kEmbedModelFile, testing::pattern_bytes(1'050'000, 9));
    peer.serve(engines::kWhisperArchive, whisper_archive());
    peer.serve(engines::kWhisperModelFile, testing::pattern_bytes(1'000'000, 11));
  }
  // Both release builds ship the ggml libraries under the same names, each its own build.
  static std::string vulkan_archive() {
    static const std::string a = testing::tar_gz_of({
        {"build/bin/llama-server", testing::read_file(testing::binary_dir() / "fakes" / "llama_server")},
        {"build/bin/llama-completion", "#!/bin/sh\n"},
        {"build/bin/llama-cli", "#!/bin/sh\n"},
        {"build/bin/libggml-vulkan.so", "vk"},
        {"build/bin/libggml.so.0", "llama's ggml"},
        {"build/bin/libllama.so", "l"},
        {"build/bin/LICENSE", "text"},
    });
    return a;
  }
  static std::string whisper_archive() {
    return testing::tar_gz_of(
        {{"w/whisper-cli", "#!/bin/sh\n"}, {"w/libwhisper.so.1", "l"}, {"w/libggml.so.0", "whisper's ggml"}});
  }
  // Starts the chat server of the installed engine and models, on a port of its own. The fake
  // starts at once; the limit only ends a hang (a loaded machine starts it late).
  static Status start_installed_chat_server() {
    LocalServerTuning t = local_server_tuning();
    t.chat_port = testing::reserved_port();
    t.chat_start_limit = testing::kStateWait;
    t.poll_interval = std::chrono::milliseconds(30);
    set_local_server_tuning(t);
    reset_llm_runtime();
    auto server = runtime::llama_server_path();
    auto model = local_organize_model_path();
    if (!server || !model) return err("not installed");
    start_llm_runtime(*server, *model, runtime::models_dir().value() / kEmbedModelFile);
    return ensure_chat_server();
  }
  std::vector<Ev> events() const {
    std::vector<Ev> out;
    for (const auto& e : sink->events()) {
      out.push_back({e.name, e.payload.at("stage"), e.payload.at("percent"), e.payload.at("message")});
    }
    return out;
  }

  fs::path data;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::shared_ptr<runtime::App> app = runtime::App::create(sink);
};

TEST_F(ModelInstall, NvidiaPcInstallsTheVulkanBuildTheDeskPartsAndTheSpeechEngine) {
  DownloadPeer peer;
  serve_all(peer, "desk");
  auto r = install_local_models(*app, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();

  const fs::path bin = data / "bin" / "llama";
  for (const char* f : {"llama-server", "llama-completion", "llama-cli", "libggml-vulkan.so", "libllama.so"}) {
    EXPECT_TRUE(fs::is_regular_file(bin / f)) << f;
  }
  EXPECT_TRUE(fs::is_regular_file(data / "bin" / "whisper" / "whisper-cli"));
  EXPECT_FALSE(fs::exists(bin / "LICENSE"));
  EXPECT_FALSE(fs::exists(data / "bin" / "_llama_extract"));
  EXPECT_FALSE(fs::exists(data / kLlamaVulkanArchive));
  for (const auto& part : local_model_tiers()[0].parts) EXPECT_TRUE(fs::exists(data / "models" / part)) << part;
  EXPECT_TRUE(local_models_ready());

  // Stages in order; percents never fall inside each stage; the speech engine's own events
  // follow ("whisper", 85).
  const std::vector<std::pair<std::string, int>> marks = {
      {"bin", 0}, {"llm", 15}, {"embed", 70}, {"whisper", 85}, {"done", 100}};
  auto ev = events();
  std::size_t mark = 0;
  int last = -1;
  std::string stage;
  bool whisper_events = false;
  for (const Ev& e : ev) {
    if (e.name == "whisper-setup") {
      EXPECT_EQ(stage, "whisper");
      whisper_events = true;
      continue;
    }
    ASSERT_EQ(e.name, "local-models-setup");
    if (mark < marks.size() && e.stage == marks[mark].first && e.percent == marks[mark].second &&
        e.message.rfind("Downloading… ", 0) != 0) {
      stage = e.stage;
      last = e.percent;
      ++mark;
      continue;
    }
    EXPECT_EQ(e.stage, stage);
    // A download's first piece may repeat its stage's opening percent; never goes back.
    EXPECT_GE(e.percent, last) << e.stage;
    EXPECT_EQ(e.message, "Downloading… " + std::to_string(e.percent) + "%");
    last = e.percent;
  }
  EXPECT_EQ(mark, marks.size());
  EXPECT_TRUE(whisper_events);
  EXPECT_EQ(ev.front().message, "Downloading the local brain. This happens once.");
  EXPECT_EQ(ev[1].stage, "bin");  // the archive's percents
  auto llm = std::find_if(ev.begin(), ev.end(), [](const Ev& e) { return e.stage == "llm"; });
  EXPECT_EQ(llm->message, "Downloading Qwen 2.5 14B…");
  EXPECT_EQ(ev.back().message, "Local models are ready.");

  // The chat server starts with the installed tier's first part.
  auto chat_model = local_organize_model_path();
  ASSERT_TRUE(chat_model.ok()) << chat_model.error();
  EXPECT_EQ(chat_model->filename(), local_model_tiers()[0].parts[0]);
  auto started = start_installed_chat_server();
  ASSERT_TRUE(started.ok()) << started.error();
  std::ifstream argv_log(bin / "fake-llama-argv.log");
  std::string line;
  ASSERT_TRUE(std::getline(argv_log, line));
  auto argv = json::parse(line).get<std::vector<std::string>>();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "-m");
  EXPECT_EQ(argv[1], chat_model->string());
  stop_model_servers();

  // A second run finds everything in place: one event, no request.
  sink->clear();
  ASSERT_TRUE(install_local_models(*app, std::string("desk")).ok());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].stage, "done");
  EXPECT_EQ(peer.requests(kLlamaVulkanArchive), 1);
}

TEST_F(ModelInstall, RefusalsComeBeforeAnyEvent) {
  struct Case {
    platform::MachineFigures machine;
    std::optional<std::string> tier;
    std::string error;
  };
  platform::MachineFigures no_gpu = testing::nvidia_pc(0);
  const Case cases[] = {
      {no_gpu, std::nullopt, "This computer needs a discrete GPU."},
      {no_gpu, std::string("phone"), "This computer needs a discrete GPU."},
      {testing::nvidia_pc(12), std::string("Desk"), "Unknown model."},
      {testing::nvidia_pc(8), std::string("desk"), "That model does not fit this computer."},
  };
  DownloadPeer peer;
  for (const Case& c : cases) {
    testing::use_machine(c.machine);
    sink->clear();
    auto r = install_local_models(*app, c.tier);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(sink->events().empty()) << c.error;
  }
}

TEST_F(ModelInstall, UnpackFailureKeepsTheArchiveForTheNextTry) {
  DownloadPeer peer;
  serve_all(peer, "phone");
  peer.serve(kLlamaVulkanArchive, testing::pattern_bytes(3000, 5));  // pinned, but not an archive
  auto r = install_local_models(*app, std::string("phone"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not unpack the local brain download.");
  EXPECT_TRUE(fs::exists(data / kLlamaVulkanArchive));
  EXPECT_FALSE(fs::exists(data / "bin" / "llama" / "llama-server"));

  peer.serve(kLlamaVulkanArchive, testing::tar_gz_of({{"x/libllama.so", "l"}}));
  fs::remove(data / kLlamaVulkanArchive);
  r = install_local_models(*app, std::string("phone"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The local brain download did not include llama-server.");
}

TEST_F(ModelInstall, AStaleCudaBuildOnAnAmdCardIsReplaced) {
  platform::MachineFigures amd = testing::nvidia_pc(0);
  amd.amd_gb = 16;
  amd.nvidia_driver = false;
  testing::use_machine(amd);
  // Flat in bin/, as earlier versions installed it: moved into bin/llama first.
  testing::place("bin/llama-server", "old");
  testing::place(std::string("bin/") + kCudaLibrary, "cuda");
  ASSERT_FALSE(llama_build_matches_gpu());
  DownloadPeer peer;
  serve_all(peer, "phone");
  auto r = install_local_models(*app, std::string("phone"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(fs::exists(data / "bin" / kCudaLibrary));
  EXPECT_FALSE(fs::exists(data / "bin" / "llama" / kCudaLibrary));
  EXPECT_TRUE(fs::exists(data / "bin" / "llama" / kVulkanLibrary));
  EXPECT_TRUE(llama_build_matches_gpu());
  EXPECT_EQ(peer.requests(kLlamaVulkanArchive), 1);
}

// Installed in either order, each engine keeps its own libraries of the shared names (in one
// flat folder the second install replaced the first's, and that engine no longer started).
TEST_F(ModelInstall, EachEngineKeepsItsOwnLibrariesInEitherInstallOrder) {
  for (const bool speech_first : {true, false}) {
    data = testing::fresh_data_dir();
    DownloadPeer peer;
    serve_all(peer, "phone");
    if (speech_first) {
      ASSERT_TRUE(engines::ensure_whisper_setup(*app).ok());
    }
    auto r = install_local_models(*app, std::string("phone"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(testing::read_file(data / "bin" / "llama" / "libggml.so.0"), "llama's ggml") << speech_first;
    EXPECT_EQ(testing::read_file(data / "bin" / "whisper" / "libggml.so.0"), "whisper's ggml") << speech_first;
    EXPECT_FALSE(fs::exists(data / "bin" / "libggml.so.0"));

    // The server starts from its own folder.
    auto started = start_installed_chat_server();
    EXPECT_TRUE(started.ok()) << started.error();
    reset_llm_runtime();
  }
}

// An install of an earlier version has no llama-completion: the status asks for an install
// (everything else keeps working meanwhile), and the next install fetches the build again and
// copies it over the running server's folder without disturbing the server.
TEST_F(ModelInstall, AnEarlierInstallWithoutTheOneShotProgramGetsItAtTheNextInstall) {
  DownloadPeer peer;
  serve_all(peer, "phone");
  ASSERT_TRUE(install_local_models(*app, std::string("phone")).ok());
  const fs::path bin = data / "bin" / "llama";
  fs::remove(bin / "llama-completion");
  EXPECT_FALSE(local_models_ready());
  LocalAiStatus before = get_local_ai_status();
  EXPECT_FALSE(before.modelsReady);
  EXPECT_TRUE(before.canInstall);
  EXPECT_TRUE(before.safe) << before.message;
  EXPECT_EQ(before.message, "");

  ASSERT_TRUE(start_installed_chat_server().ok());
  const auto pid = server_pid(ServerKind::Chat);
  ASSERT_TRUE(pid);
  sink->clear();
  auto r = install_local_models(*app, std::string("phone"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_regular_file(bin / "llama-completion"));
  EXPECT_EQ(peer.requests(kLlamaVulkanArchive), 2);
  EXPECT_EQ(peer.requests(kEmbedModelFile), 1);
  EXPECT_TRUE(get_local_ai_status().modelsReady);
  EXPECT_EQ(server_pid(ServerKind::Chat), pid);
  EXPECT_TRUE(llama_server_healthy(local_server_tuning().chat_port));
  for (const auto& entry : fs::directory_iterator(bin))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  stop_model_servers();
}

// A flat bin/ of an earlier version with llama installed before the speech engine: the
// upgrade removes llama, which can no longer load its libraries, and the status the page
// reads says so until the next install puts it back.
TEST_F(ModelInstall, AnEngineRemovedAtTheUpgradeIsReportedMissing) {
  DownloadPeer peer;
  serve_all(peer, "phone");
  ASSERT_TRUE(install_local_models(*app, std::string("phone")).ok());
  ASSERT_TRUE(get_local_ai_status().safe);
  // As an earlier version left it: every engine file flat in bin/, the last install's
  // libraries over the first's (here one the llama programs cannot load).
  const fs::path bin = data / "bin";
  for (const char* engine : {"llama", "whisper"}) {
    for (const auto& entry : fs::directory_iterator(bin / engine))
      fs::rename(entry.path(), bin / entry.path().filename());
    fs::remove(bin / engine);
  }
  testing::write_file(bin / "libstdc++.so.6", "not a shared object");
  auto up = upgrade_engine_layout(bin);
  ASSERT_EQ(up.broken, std::vector<std::string>{"llama"});

  LocalAiStatus s = get_local_ai_status();
  EXPECT_EQ(s.message, kServerMissingText);
  EXPECT_FALSE(s.safe);
  EXPECT_FALSE(s.modelsReady);
  EXPECT_TRUE(s.canInstall);
  EXPECT_EQ(s.pickId, "phone");

  fs::remove(bin / "llama" / "libstdc++.so.6");
  fs::remove(bin / "whisper" / "libstdc++.so.6");
  auto r = install_local_models(*app, std::string("phone"));
  ASSERT_TRUE(r.ok()) << r.error();
  s = get_local_ai_status();
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(s.modelsReady);
  EXPECT_TRUE(s.safe);
}

TEST_F(ModelInstall, ASmallModelIsDeletedAndNamed) {
  DownloadPeer peer;
  serve_all(peer, "phone");
  peer.serve(kEmbedModelFile, testing::pattern_bytes(999'999));
  auto r = install_local_models(*app, std::string("phone"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The nomic-embed-text-v1.5.Q4_K_M.gguf download was too small — try again.");
  EXPECT_FALSE(fs::exists(data / "models" / kEmbedModelFile));
}

}  // namespace
}  // namespace vorda::engines
