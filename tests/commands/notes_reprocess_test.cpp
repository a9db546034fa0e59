// The reprocessing commands with the fake `whisper-cli` and a loopback hosted-service peer.
#include <chrono>
#include <thread>

#include "notes_fixture.h"
#include "pipeline/reprocess_thread.h"
#include "runtime/data_dir.h"
#include "store/note_updates.h"

namespace {

using namespace vorda::testing::notecmds;

// Runs process_note and retry_failed_notes against the fake speech tool and the think peer, and
// checks the note and the requests the peer received. The commands answer while the work goes on
// in the background, so a test sets up the tool and the peer's answer first, calls the command,
// and reads the results only after wait_idle. Tests of refusals need no wait, as no run begins.
constexpr const char* kAnswer = R"({"title":"Fresh","summary":"Fresh summary.","action_items":["Do it"]})";

class Reprocessing : public NoteCommandsTest {
 protected:
  // Polls up to 1000 times with 10 ms between, so at least 10 s pass before it gives up. FAIL
  // returns from this method only; the calling test goes on.
  void wait_idle(const std::vector<std::string>& ids) {
    for (int i = 0; i < 1000; ++i) {
      bool busy = false;
      for (const auto& id : ids) busy = busy || vorda::pipeline::reprocess_running(id);
      if (!busy) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "reprocessing did not end";
  }
};

TEST_F(Reprocessing, RefusalsLeaveTheNoteAsItWas) {
  add_note("bare", "Bare", "s", "  ");
  // A message of its own lets the check below show that the refusal did not overwrite it.
  ASSERT_TRUE(vorda::store::set_note_status(*db, "bare", "error", "old failure").ok());
  EXPECT_EQ(failure("process_note", {{"id", "bare"}}), "This note has no audio or transcript to reprocess.");
  EXPECT_EQ(note("bare").status_message, "old failure");
  EXPECT_EQ(failure("process_note", {{"id", "zzz"}}), "Note not found.");

  add_note("t", "Talk", "s", "a transcript long enough");
  // No speech tool is installed in this test, and the command refuses for that even though the
  // note has a transcript.
  EXPECT_EQ(failure("process_note", {{"id", "t"}}), vorda::runtime::tool_missing_text("whisper-cli", "whisper"));
  EXPECT_EQ(note("t").status, "ready");
  EXPECT_TRUE(think.bodies().empty());
}

TEST_F(Reprocessing, ARecordingOnlyNoteIsTranscribedThenSummarized) {
  const auto clip = install_speech({"Heard from the recording."});
  add_note("rec", "Old", "s", "");
  sql("UPDATE notes SET audio_path = ?1 WHERE id = 'rec'", clip.string());
  std::string status_during_model;
  // Runs on the peer's thread before the reply goes out, so it sees the status the note has while
  // the model works. The variable is read only after wait_idle.
  think.during([&] { status_during_model = note("rec").status; });
  think.answer(kAnswer);
  EXPECT_EQ(success("process_note", {{"id", "rec"}}), json(nullptr));
  wait_idle({"rec"});
  auto n = note("rec");
  EXPECT_EQ(status_during_model, "summarizing");
  EXPECT_EQ(n.status, "ready");
  EXPECT_EQ(n.status_message, "Ready");
  EXPECT_EQ(n.transcript, "Heard from the recording.");
  EXPECT_EQ(n.title, "Fresh");
  const std::string prompt = think.bodies().at(0)["prompt"];
  EXPECT_NE(prompt.find("Create notes from this transcript:\nHeard from the recording.\n"), std::string::npos);
  EXPECT_EQ(think.bodies().at(0)["nPredict"], 900);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(Reprocessing, RetryStartsFailedNotesAndSkipsOnesWithoutMaterial) {
  install_speech({"x"});
  think.answer(kAnswer);
  add_note("first", "First", "s", "first transcript words", "2026-01-03T00:00:00+00:00");
  add_note("second", "Second", "s", "", "2026-01-02T00:00:00+00:00");
  add_note("third", "Third", "s", "third transcript words", "2026-01-01T00:00:00+00:00");
  add_note("binned", "Binned", "s", "binned transcript words", "2026-01-04T00:00:00+00:00");
  add_note("fine", "Fine", "s", "fine transcript words", "2026-01-05T00:00:00+00:00");
  for (const char* id : {"first", "second", "third", "binned"})
    ASSERT_TRUE(vorda::store::set_note_status(*db, id, "error", "boom").ok());
  ASSERT_TRUE(vorda::store::set_note_trashed(*db, "binned", true).ok());
  // first and third count. second has neither transcript nor audio, binned is in the trash and
  // fine has not failed.
  EXPECT_EQ(success("retry_failed_notes", json::object()), json(2));
  wait_idle({"first", "third"});
  EXPECT_EQ(note("first").status, "ready");
  EXPECT_EQ(note("third").status, "ready");
  EXPECT_EQ(note("second").status, "error");
  EXPECT_EQ(note("binned").status, "error");
  EXPECT_EQ(note("fine").title, "Fine");
  EXPECT_EQ(think.bodies().size(), 2u);
}

TEST_F(Reprocessing, RetryRecoversNotesLeftMidRunAndStillFailsWithoutTheEngine) {
  install_speech({"x"});
  add_note("cut", "Cut", "s", "a transcript that was cut short");
  // No run is active for this note, so its status looks like one cut off midway.
  ASSERT_TRUE(vorda::store::set_note_status(*db, "cut", "summarizing", vorda::pipeline::kReprocessSummarizing).ok());
  vorda::engines::set_think_jobs(vorda::engines::default_think_jobs(), /*damaged=*/true);
  EXPECT_EQ(failure("retry_failed_notes", json::object()), vorda::engines::kDamagedChoiceText);
  // The recovery stays in the database although the command failed.
  EXPECT_EQ(note("cut").status, "error");
  EXPECT_EQ(note("cut").status_message, "Reprocessing was interrupted.");
}

}  // namespace
