// The note reprocessing thread against a real database, the fake `whisper-cli` and the fake
// `llama-cli`.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/pcm.h"
#include "organizer/organizer_support.h"
#include "pipeline/reprocess_thread.h"
#include "store/db.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "store/settings.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorda::testing;
using namespace vorda::pipeline;
using nlohmann::json;

// Runs the reprocessing both directly and as a spawned thread, then checks the note row, the fake
// speech tool's run log and the prompts the fake runner received. The fixture gives the tool, its
// model and a recording one folder; a test stores an old note, passes a job for the same id and
// transcript, and reads the row back. The local engine is made to fail, so answers come from the
// runner. The fakes must be steered before the run starts, because they answer from their control
// data.
constexpr const char* kAnswer = R"({"title":"Fresh title","summary":"Fresh summary.","action_items":["Do it"]})";

class ReprocessThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 20 the failed local engine still leaves the runner as fallback; the model failure test
    // passes 2 instead and gets the too-little-RAM error.
    vt::failing_local_engine(20);
    auto opened = vorda::store::open_db(vt::fresh_dir("db") / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = *opened;
    const fs::path folder = vt::fresh_dir("whisper");
    whisper = folder / "whisper-cli";
    fs::copy_file(vt::binary_dir() / "fakes" / "whisper_cli", whisper);
    model = folder / "ggml-large-v3-turbo.bin";
    vt::write_file(model, "model");
    audio = folder / "note.wav";
    // A constant level is enough: the text comes from the fake's control file, not from the
    // samples.
    const auto wav = vorda::audio::wav_from_samples(std::vector<float>(16000, 0.1f));
    vt::write_file(audio, std::string(wav.begin(), wav.end()));
    vt::write_file(folder / "fake-whisper.json", json({{"segments", {"Heard again."}}}).dump());
    runner.control({{"stdout", kAnswer}});
  }
  void TearDown() override { vorda::platform::set_machine(nullptr); }

  // The old title and summary differ from those in kAnswer, so a test can tell whether the answer
  // was written. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void add_note(const std::string& id, const std::string& transcript) {
    ASSERT_TRUE(vorda::store::upsert_ready_note(*db, id, "", "2026-01-01T00:00:00+00:00", "Old", "Work", "Old summary",
                                                transcript, {}, {}, {}, 40)
                    .ok());
  }
  ReprocessJob job(const std::string& id, const std::string& transcript) {
    return {id, transcript, whisper, model, audio, runner.engine()};
  }
  // The id must exist, because the result is dereferenced without a check.
  vorda::records::NoteDetail note(const std::string& id) { return *vorda::store::get_note(*db, id); }
  // Counts the lines of the log the fake keeps beside itself, one a run. Before the first run
  // there is no log, the stream does not open and the count is 0.
  int whisper_runs() {
    std::ifstream in(whisper.parent_path() / "fake-whisper-argv.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  std::shared_ptr<vorda::store::Db> db;
  vt::FakeRunner runner;
  fs::path whisper, model, audio;
};

// The limit applies to the trimmed text: the first case has 9 bytes but 5 after trimming, so it is
// heard again; "abcdef" has 6 and is kept; the blank one trims to 0.
TEST_F(ReprocessThread, TranscribesAgainOnlyUpToFiveBytes) {
  struct Case {
    std::string transcript;
    bool again;
  };
  const std::vector<Case> cases = {{"  abcde \n", true}, {"abcdef", false}, {" \t ", true}};
  for (const auto& c : cases) {
    // Run count and length keep the ids apart: n09, then n16 after one run, then n13.
    const std::string id = "n" + std::to_string(whisper_runs()) + std::to_string(c.transcript.size());
    add_note(id, c.transcript);
    const int before = whisper_runs();
    std::vector<std::string> linked;
    reprocess_note_thread(job(id, c.transcript), db, [&](vorda::store::Db&, const std::string& nid) -> vorda::Status {
      linked.push_back(nid);
      return {};
    });
    // The log grows over the cases, so only the difference belongs to this one.
    EXPECT_EQ(whisper_runs() - before, c.again ? 1 : 0) << c.transcript;
    auto n = note(id);
    EXPECT_EQ(n.status, "ready");
    EXPECT_EQ(n.status_message, "Ready");
    EXPECT_EQ(n.title, "Fresh title");
    EXPECT_EQ(n.summary, "Fresh summary.");
    EXPECT_EQ(n.transcript, c.again ? "Heard again." : c.transcript);
    EXPECT_EQ(linked, std::vector<std::string>{id});
    const std::string sent = runner.prompts().back()["prompt"];
    EXPECT_NE(sent.find(c.again ? "Heard again." : c.transcript), std::string::npos);
  }
}

// The empty transcript forces a new transcription first. Its text must be stored before the
// summary is tried, or the model's failure would lose it.
TEST_F(ReprocessThread, ModelFailureKeepsTheNewTranscript) {
  vt::failing_local_engine(2);
  add_note("n", "");
  reprocess_note_thread(job("n", ""), db, {});
  auto n = note("n");
  EXPECT_EQ(n.status, "error");
  EXPECT_EQ(n.status_message, "LLM server down and too little free RAM for CLI fallback: llm_server not initialized");
  EXPECT_EQ(n.transcript, "Heard again.");
  EXPECT_EQ(n.title, "Old");
}

TEST_F(ReprocessThread, SpeechToTextFailureStopsBeforeTheSummary) {
  vt::write_file(whisper.parent_path() / "fake-whisper.json", json({{"exitCodes", {1}}, {"stderr", "bad clip"}}).dump());
  add_note("n", "");
  reprocess_note_thread(job("n", ""), db, {});
  auto n = note("n");
  EXPECT_EQ(n.status, "error");
  EXPECT_TRUE(n.status_message.starts_with("whisper failed")) << n.status_message;
  // An empty call list shows that the run ended before the runner was started.
  EXPECT_TRUE(runner.argv().empty());
}

// An answer without JSON still gives a ready note: a stock title, and the first 180 of the
// transcript's 200 characters as summary. The failing callback is only logged.
TEST_F(ReprocessThread, UnreadableAnswersAndTheFillerSetting) {
  runner.control({{"stdout", "no json here"}});
  // Spaces and capitals around the value must not keep it from counting as off.
  ASSERT_TRUE(vorda::store::set_setting(*db, "session_drop_fillers", " OFF ").ok());
  const std::string transcript = std::string(200, 'w');
  add_note("n", transcript);
  vorda::testing::LogCapture logs("pipeline");
  reprocess_note_thread(job("n", transcript), db, [](vorda::store::Db&, const std::string&) -> vorda::Status {
    return vorda::err("embed server unreachable");
  });
  auto n = note("n");
  EXPECT_EQ(n.status, "ready");
  EXPECT_EQ(n.title, "Captured note");
  EXPECT_EQ(n.summary, std::string(180, 'w'));
  EXPECT_EQ(n.mind_map, (std::vector<vorda::records::MindMapNode>{{"Captured note", {}}}));
  EXPECT_TRUE(logs.saw("embedding for reprocessed note n failed: embed server unreachable"));
  for (const auto& p : runner.prompts())
    EXPECT_NE(p["prompt"].get<std::string>().find("Keep speech fillers (um, uh, like) as spoken."), std::string::npos);
}

TEST_F(ReprocessThread, OneRunPerNoteAndRecoveryOfInterruptedRuns) {
  // The runner answers once the gate is there: "busy" stays mid-run while the recovery runs.
  const fs::path gate = vt::fresh_dir("gate") / "go";
  runner.control({{"stdout", kAnswer}, {"waitFor", gate.string()}});
  add_note("busy", "long enough transcript");
  // The second spawn is refused while the first holds the same note id.
  ASSERT_TRUE(spawn_reprocess_note(job("busy", "long enough transcript"), db, {}));
  EXPECT_FALSE(spawn_reprocess_note(job("busy", "long enough transcript"), db, {}));
  EXPECT_TRUE(reprocess_running("busy"));

  // A note left mid-run by an earlier process, one running here, one failed for good.
  add_note("cut", "x");
  ASSERT_TRUE(vorda::store::set_note_status(*db, "cut", "summarizing", kReprocessSummarizing).ok());
  add_note("gone", "x");
  ASSERT_TRUE(vorda::store::set_note_status(*db, "gone", "transcribing", kReprocessTranscribing).ok());
  ASSERT_TRUE(vorda::store::set_note_trashed(*db, "gone", true).ok());
  // The recovery must meet "busy" with an unfinished status; otherwise its survival would not show
  // that running notes are spared.
  vorda::testing::wait_until([&] { return note("busy").status == "summarizing"; });
  ASSERT_EQ(note("busy").status, "summarizing");
  auto recovered = recover_interrupted_reprocessing(*db);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  // Only "cut" counts: "busy" is running here and "gone" is in the trash.
  EXPECT_EQ(*recovered, 1);
  EXPECT_EQ(note("cut").status, "error");
  EXPECT_EQ(note("cut").status_message, "Reprocessing was interrupted.");
  EXPECT_EQ(note("gone").status, "transcribing");
  EXPECT_EQ(note("busy").status, "summarizing");

  vt::write_file(gate, "");
  // The thread uses the fixture's runner and files, so it has to end before the test does.
  vorda::testing::wait_until([] { return !reprocess_running("busy"); });
  ASSERT_FALSE(reprocess_running("busy"));
  EXPECT_EQ(note("busy").status, "ready");
  EXPECT_EQ(runner.argv().size(), 1u);
}

}  // namespace
