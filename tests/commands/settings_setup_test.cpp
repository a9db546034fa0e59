// Installing the speech engine and the local models from the page.
#include "commands/settings_fixture.h"
#include "engines/local_servers.h"
#include "engines/whisper_setup.h"
#include "support/download_peer.h"

namespace vorda::testing {
namespace {

using SetupCommands = SettingsCommandTest;
using nlohmann::json;

// Runs ensure_whisper_setup and ensure_local_models and checks both the answer and the progress
// events sent on the way. place puts one-letter files where the installers look, which is enough
// to count as installed, so the successful runs need no download. The failing run serves the
// archive from a loopback peer instead. Local models also depend on the GPU chosen with use_gpu.
TEST_F(SetupCommands, TheSpeechEngineInPlaceAnswersTrueAfterOneDoneEvent) {
  place("bin/whisper/whisper-cli");
  place("models/ggml-large-v3-turbo.bin");
  EXPECT_EQ(ok("ensure_whisper_setup"), true);
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].name, "whisper-setup");
  EXPECT_EQ(events->events()[0].payload,
            (json{{"stage", "done"}, {"percent", 100}, {"message", "Whisper is ready."}}));
}

TEST_F(SetupCommands, AFailedSpeechEngineDownloadIsTheAnswer) {
  DownloadPeer peer;
  peer.serve(engines::kWhisperArchive, "", ServeOptions().with_status(404));
  // The server's refusal becomes the command's error, naming the file and the HTTP status.
  EXPECT_EQ(fails("ensure_whisper_setup"),
            "Could not download whisper-bin-ubuntu-x64.tar.gz: the download server refused it (HTTP status 404). Try again later.");
  EXPECT_EQ(events->count("whisper-setup"), 1u);  // the start, never "done"
}

TEST_F(SetupCommands, LocalModelsNeedAGpuAndAKnownTier) {
  EXPECT_EQ(fails("ensure_local_models"), "This computer needs a discrete GPU.");
  // SetUp allowed local AI, and a refused install must not switch that off.
  EXPECT_TRUE(engines::local_ai_allowed());  // left as it was
  use_gpu(12);
  // The tier is looked up only on a PC with a fitting GPU, hence the use_gpu before it. A number
  // fails earlier, when the arguments are read, and none of the three failures sends an event.
  EXPECT_EQ(fails("ensure_local_models", {{"tierId", "nope"}}), "Unknown model.");
  EXPECT_EQ(fails("ensure_local_models", {{"tierId", 3}}).rfind("invalid args `tierId`", 0), 0u);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(SetupCommands, EverythingInstalledAnswersTrueAfterOneDoneEvent) {
  use_gpu(12);
  place("bin/llama/llama-server");
  place("bin/llama/llama-completion");
  place(std::string("bin/llama/") + engines::kVulkanLibrary);
  place(std::string("models/") + engines::kEmbedModelFile);
  place("models/Qwen2.5-14B-Instruct-Q5_K_M.gguf");  // the tier that fits first
  place("models/Qwen2.5-7B-Instruct-Q4_K_M.gguf");
  place("bin/whisper/whisper-cli");
  place("models/ggml-large-v3-turbo.bin");
  // Switched off first, so that finding it allowed at the end proves the command did it.
  engines::set_local_ai_allowed(false);
  // Null leaves the choice of tier to the command, "work" names one; both must find everything in
  // place.
  for (const json& tier : {json(nullptr), json("work")}) {
    // Each round has to count its own single event.
    events->clear();
    EXPECT_EQ(ok("ensure_local_models", {{"tierId", tier}}), true) << tier;
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].name, "local-models-setup");
    EXPECT_EQ(events->events()[0].payload,
              (json{{"stage", "done"}, {"percent", 100}, {"message", "Local models are ready."}}));
  }
  EXPECT_TRUE(engines::local_ai_allowed());
  // The local runtime now knows what to start.
  ASSERT_TRUE(engines::llm_server_config().has_value());
  // Both chat models are in place; the larger one is what the server would load.
  EXPECT_EQ(engines::llm_server_config()->chat_model.filename(), "Qwen2.5-14B-Instruct-Q5_K_M.gguf");
  // The runtime's setup belongs to the whole process, so it is cleared before another test runs.
  engines::reset_llm_runtime();
}

}  // namespace
}  // namespace vorda::testing
