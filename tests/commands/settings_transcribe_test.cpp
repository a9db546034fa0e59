// Transcription settings and the local AI check.
#include "commands/settings_fixture.h"
#include "engines/whisper_setup.h"
#include "support/download_peer.h"

namespace vorda::testing {
namespace {

using TranscribeCommands = SettingsCommandTest;


// Covers get_transcribe_settings, set_transcribe_settings and get_local_ai_status, with rows
// planted by put and program files by place. Reading is not free of writes: it repairs the stored
// transcribe_engine. Saving stores the rows first and then makes sure the speech engine is
// installed, reporting through whisper-setup events, so a failed download comes after the settings
// are kept. The local AI check likewise does more than answer, as it sets the process-wide
// permission the engines go by.
TEST_F(TranscribeCommands, AFreshStoreAnswersWhisperAndRepairsTheStoredEngine) {
  // Compared as text to fix the order of the keys as well as their values.
  EXPECT_EQ(invoke("get_transcribe_settings").json, R"({"engine":"whisper","windowsBackup":false,"whisperReady":false})");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");

  // Whatever the transcription pick, sessions are transcribed from their clips here.
  put("think_jobs", R"({"organize":{"source":"cloud","model":""},"chat":{"source":"cloud","model":""},)"
                    R"("dictation":{"source":"cloud","model":""},"transcribe":{"source":"cloud","model":""}})");
  put("transcribe_engine", "Windows");
  EXPECT_EQ(ok("get_transcribe_settings")["engine"], "whisper");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
  // Only the engine row is repaired; the user's pick for the transcribe job stays "cloud".
  EXPECT_NE(setting("think_jobs").find(R"("transcribe":{"source":"cloud")"), std::string::npos);

  // A value that already matches (after trimming and lower-casing) is left as stored.
  put("transcribe_engine", " WHISPER ");
  ok("get_transcribe_settings");
  EXPECT_EQ(setting("transcribe_engine"), " WHISPER ");
}

TEST_F(TranscribeCommands, TheBackupFlagReadsOnlyTheTrueWords) {
  struct Case {
    const char* stored;
    bool backup;
  };
  // Just "on", "1" and "true" count, trimmed and in any case. Unknown words read false, the
  // opposite of the on/off switches, where "yes" would read true.
  for (const Case& c : {Case{" ON ", true}, Case{"1", true}, Case{"True", true}, Case{"yes", false}, Case{"", false},
                        Case{"off", false}}) {
    put("transcribe_windows_backup", c.stored);
    EXPECT_EQ(ok("get_transcribe_settings")["windowsBackup"], c.backup) << c.stored;
  }
}

TEST_F(TranscribeCommands, WhisperIsReadyWithTheEngineAndItsModel) {
  place("bin/whisper/whisper-cli");
  // The program alone is not enough; it is ready only once the model file is there too.
  EXPECT_EQ(ok("get_transcribe_settings")["whisperReady"], false);
  place("models/ggml-large-v3-turbo.bin");
  EXPECT_EQ(ok("get_transcribe_settings")["whisperReady"], true);
}

TEST_F(TranscribeCommands, BadArgumentsFailInTheBindingAndStoreNothing) {
  // In turn: the flag is missing, the engine is a number, the flag is a string. The valid engine
  // in the first and last must not be stored either.
  for (const nlohmann::json& a : {nlohmann::json{{"engine", "whisper"}},
                                  nlohmann::json{{"engine", 5}, {"windowsBackup", true}},
                                  nlohmann::json{{"engine", "whisper"}, {"windowsBackup", "on"}}}) {
    EXPECT_EQ(fails("set_transcribe_settings", a).rfind("invalid args `", 0), 0u) << a.dump();
  }
  EXPECT_EQ(setting("transcribe_engine"), "<none>");
  EXPECT_EQ(setting("transcribe_windows_backup"), "<none>");
}

TEST_F(TranscribeCommands, SavingWithTheEngineInPlaceAnswersAfterTheDoneEvent) {
  place("bin/whisper/whisper-cli");
  place("models/ggml-large-v3-turbo.bin");
  // "windows" is accepted as an argument, but "whisper" is what gets stored and answered.
  EXPECT_EQ(invoke("set_transcribe_settings", {{"engine", "windows"}, {"windowsBackup", true}}).json,
            R"({"engine":"whisper","windowsBackup":true,"whisperReady":true})");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
  EXPECT_EQ(setting("transcribe_windows_backup"), "on");
  // Stops the test when there is no event, because back() must not be called on an empty list.
  ASSERT_EQ(events->count("whisper-setup"), 1u);
  EXPECT_EQ(events->events().back().payload,
            (nlohmann::json{{"stage", "done"}, {"percent", 100}, {"message", "Whisper is ready."}}));

  ok("set_transcribe_settings", {{"engine", "whisper"}, {"windowsBackup", false}});
  EXPECT_EQ(setting("transcribe_windows_backup"), "off");
}

TEST_F(TranscribeCommands, AFailedSpeechEngineDownloadIsAnErrorAfterTheSettingsAreSaved) {
  DownloadPeer peer;
  peer.serve(engines::kWhisperArchive, "", ServeOptions().with_status(404));
  EXPECT_EQ(fails("set_transcribe_settings", {{"engine", "whisper"}, {"windowsBackup", true}}).rfind("Could not download whisper-bin-ubuntu-x64.tar.gz: ", 0),
            0u);
  // A refused download is not tried again within the same command.
  EXPECT_EQ(peer.requests(engines::kWhisperArchive), 1);
  // Both rows hold the new values despite the error, so trying again later does not need the
  // choice made anew.
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
  EXPECT_EQ(setting("transcribe_windows_backup"), "on");
  ASSERT_EQ(events->count("whisper-setup"), 1u);
  // The single event is the start of the program's download; no "done" follows a failure.
  EXPECT_EQ(events->events().front().payload["stage"], "bin");
}

TEST_F(TranscribeCommands, AFailedWriteStoresNeitherSetting) {
  // Differs from the "whisper" a save would write, so an engine row saved on its own would show.
  // It still reads "windows" at the end: the two rows are stored together or not at all.
  put("transcribe_engine", "windows");
  refuse_writes_of("transcribe_windows_backup");
  EXPECT_NE(fails("set_transcribe_settings", {{"engine", "whisper"}, {"windowsBackup", true}}).find("disk is full"),
            std::string::npos);
  EXPECT_EQ(setting("transcribe_engine"), "windows");
}

TEST_F(TranscribeCommands, TheLocalAiCheckSetsWhetherLocalAiIsAllowed) {
  // SetUp leaves the PC without a GPU but local AI allowed, so the false further down is the
  // check's own doing.
  nlohmann::json status = ok("get_local_ai_status");
  EXPECT_EQ(status["offered"], false);
  EXPECT_EQ(status["safe"], false);
  EXPECT_EQ(status["message"], "This computer needs a discrete GPU.");
  EXPECT_FALSE(engines::local_ai_allowed());
  // The fixture's 32 GB comes out as 32.0 because the figure is a floating-point number.
  EXPECT_EQ(invoke("get_local_ai_status").json.rfind("{\"safe\":false,\"totalRamGb\":32.0,", 0), 0u);

  use_gpu(12);
  // With a 12 GB GPU, the server, the embedding model, a chat model and the Vulkan library are put
  // in place before the check is asked again.
  place("bin/llama/llama-server");
  place(std::string("models/") + engines::kEmbedModelFile);
  place("models/Qwen2.5-7B-Instruct-Q4_K_M.gguf");
  place(std::string("bin/llama/") + engines::kVulkanLibrary);
  status = ok("get_local_ai_status");
  EXPECT_EQ(status["offered"], true);
  EXPECT_EQ(status["safe"], true) << status.dump();
  // The permission is not switched off for good: the next check that passes turns it on again.
  EXPECT_TRUE(engines::local_ai_allowed());
}

}  // namespace
}  // namespace vorda::testing
