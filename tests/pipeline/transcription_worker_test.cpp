// The transcription worker's ticks on a real data folder: the fake `whisper-cli` in its bin
// folder, the model file in models, sessions and clips in the real store.
#include "pipeline/transcription_worker.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "pipeline/pipeline_fixture.h"
#include "runtime/pipeline_state.h"
#include "store/sessions.h"
#include "store/settings.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vorda::pipeline::ClipMode;
using vorda::pipeline::TranscriptionOptions;

// Calls the worker's tick by hand and checks what each call leaves in the clip and session rows,
// the events and the log, along with the pause it returns: 0 ms after a clip is dealt with, 750 ms
// for an empty queue, 4 s while the engine is missing. Tests install and steer the fake tool,
// insert sessions and clips, then tick; a tick takes the oldest pending clip. The finisher is
// replaced by a recorder of session ids. The choice of clip mode and the joining of speaker texts
// are tested as plain functions, and the loop on a thread of its own.
class Transcription : public vorda::testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    // The recorder captures the fixture, so a thread that was given these options must be joined
    // before the test ends.
    options.start_finisher = [this](vorda::runtime::App&, const std::shared_ptr<vorda::store::Db>&,
                                    const std::string& id) { finishers.push_back(id); };
  }
  // Runs on the test's own thread, so the rows and events can be read as soon as it returns. The
  // returned pause is compared, not slept.
  std::chrono::milliseconds tick() { return vorda::pipeline::transcription_tick(*app, db, options); }

  TranscriptionOptions options;
  std::vector<std::string> finishers;
};

TEST(ClipModes, ThePageRecognizerDecidesWhatTheToolHears) {
  struct Case {
    bool page;
    std::string engine, sound, kind, windows_text;
    ClipMode want;
  };
  // The engine name is matched exactly, so "Windows" is not "windows". A sound path of spaces
  // counts as none, which leaves nothing to hear and gives Skip. A lookback clip is closed empty
  // only if the page recognizer is there, the engine is "windows" and the text already heard is
  // not blank; otherwise it is transcribed whole.
  const std::vector<Case> cases{
      // This system: no page recognizer, every clip goes through the tool whole.
      {false, "windows", "", "", "", ClipMode::Full},
      {false, "windows", "/s.wav", "", "", ClipMode::Full},
      {false, "windows", "", "lookback", "heard already", ClipMode::Full},
      {false, "whisper", "", "", "", ClipMode::Full},
      // With a page recognizer, "windows" sessions hand the microphone to it.
      {true, "windows", "/s.wav", "", "", ClipMode::ComputerSound},
      {true, "windows", "  ", "", "", ClipMode::Skip},
      {true, "Windows", "", "", "", ClipMode::Full},
      {true, "whisper", "", "", "", ClipMode::Full},
      {true, "windows", "", "lookback", "heard already", ClipMode::CloseEmpty},
      {true, "windows", "/s.wav", "lookback", " ", ClipMode::Full},
      {true, "whisper", "", "lookback", "heard already", ClipMode::Full},
  };
  for (const auto& c : cases) {
    // The text is handed over as a function, so the choice can ask for it only in the cases that
    // depend on it.
    auto windows_text = [&] { return c.windows_text; };
    EXPECT_EQ(vorda::pipeline::choose_clip_mode(c.page, c.engine, c.sound, c.kind, windows_text), c.want)
        << c.page << " " << c.engine << " '" << c.sound << "' " << c.kind;
  }
}

// The two sides are labelled differently when alone: microphone text stands bare, while computer
// sound keeps its [Them], since it would otherwise read as the user's own words.
TEST(SpeakerLabels, JoinTrimmedTexts) {
  using vorda::pipeline::join_speaker_texts;
  EXPECT_EQ(join_speaker_texts(" Hi. ", "\tYes.\n"), "[You] Hi. [Them] Yes.");
  EXPECT_EQ(join_speaker_texts("Hi.", " "), "Hi.");
  EXPECT_EQ(join_speaker_texts("", "Yes."), "[Them] Yes.");
  // An ideographic space also counts as blank, so trimming must cover more than ASCII white space.
  EXPECT_EQ(join_speaker_texts("\u3000", ""), "");
}

TEST_F(Transcription, AnEmptyQueueWaitsAndWritesNothing) {
  // With the tool in place, the 750 ms can only mean an empty queue and not a missing engine.
  install_whisper();
  EXPECT_EQ(tick(), 750ms);
  EXPECT_TRUE(events->events().empty());
  EXPECT_EQ(whisper_runs(), 0u);
}

TEST_F(Transcription, BothPartsAreLabelledAndAppendedToTheLiveTranscript) {
  struct Case {
    json mic, sound;  // segments, or null for a part without a file
    // The organizer modes saved before the tick; they decide whether a lone thank-you is dropped
    // ("developer") or kept ("personal").
    std::vector<std::string> modes;
    std::string live_before, want_clip, want_live;
  };
  const std::vector<Case> cases{
      {json{"Hello there."}, json{"How are you?"}, {}, "Earlier words.",
       "[You] Hello there. [Them] How are you?", "Earlier words. [You] Hello there. [Them] How are you?"},
      {json{"Hello there."}, json::array(), {}, "", "Hello there.", "Hello there."},
      {json{"Hello there."}, nullptr, {}, "Before", "Hello there.", "Before Hello there."},
      {json::array(), json{"Over here."}, {}, "", "[Them] Over here.", "[Them] Over here."},
      // Nothing heard: stored blank, the live transcript unchanged.
      {json::array(), json::array(), {}, "Before", "", "Before"},
      // The thank-you filter runs before the blank test.
      {json{"Thank you so much!"}, nullptr, {"developer"}, "Before", "", "Before"},
      {json{"Thank you so much!"}, nullptr, {"personal"}, "Before", "Thank you so much!",
       "Before Thank you so much!"},
  };
  install_whisper();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_clip + " / modes " + std::to_string(c.modes.size()));
    const std::string sid = "s" + std::to_string(++n);
    session(sid, "live", c.live_before);
    json files = json::object();
    files["mic" + std::to_string(n) + ".wav"] = {{"segments", c.mic}};
    std::string sound_path;
    // Null leaves the clip without a sound path, while an empty array gives it a sound file in
    // which nothing is heard. Both must end in unlabelled microphone text.
    if (!c.sound.is_null()) {
      files["sound" + std::to_string(n) + ".wav"] = {{"segments", c.sound}};
      sound_path = wav("sound" + std::to_string(n) + ".wav");
    }
    // The answers are keyed by file name, so the two parts of one clip can say different things.
    steer_whisper({{"files", files}});
    ASSERT_TRUE(vorda::store::save_organizer_modes(*db, c.modes).ok());
    clip("c" + std::to_string(n), sid, wav("mic" + std::to_string(n) + ".wav"), sound_path);
    events->clear();
    // Starting from 0 shows that this tick set the time, which it also does when nothing was
    // heard.
    vorda::runtime::set_last_transcript_activity(0);

    EXPECT_EQ(tick(), 0ms);
    const std::string cid = "c" + std::to_string(n);
    EXPECT_EQ(clip_field(cid, "status"), "done");
    EXPECT_EQ(clip_field(cid, "transcript"), c.want_clip);
    EXPECT_EQ(session_field(sid, "live_transcript"), c.want_live);
    // The page is told once for each clip, even when the live transcript stayed as it was.
    EXPECT_EQ(event_lines(), std::vector<std::string>{"session-updated \"" + sid + "\""});
    EXPECT_GT(vorda::runtime::last_transcript_activity(), 0);
    EXPECT_TRUE(finishers.empty());  // live sessions get no finisher
  }
  // The parts themselves are kept beside the joined text.
  EXPECT_EQ(clip_field("c1", "transcript_you"), "Hello there.");
  EXPECT_EQ(clip_field("c1", "transcript_them"), "How are you?");
  // The computer sound's text is kept on the session too, without its label.
  EXPECT_EQ(session_field("s1", "whisper_them"), "How are you?");
}

// The later clip is inserted first, so only an order by creation time gives "First. Second.";
// insertion order would turn the words round.
TEST_F(Transcription, ClipsGoOldestFirstAndJoinWithOneSpace) {
  install_whisper();
  steer_whisper({{"files", {{"a.wav", {{"segments", {"First."}}}}, {"b.wav", {{"segments", {"Second."}}}}}}});
  session("s", "live");
  clip("late", "s", wav("b.wav"), "", "", "pending", "2026-12-01T10:00:09+00:00");
  clip("early", "s", wav("a.wav"), "", "", "pending", "2026-12-01T10:00:01+00:00");
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("early", "status"), "done");
  EXPECT_EQ(clip_field("late", "status"), "pending");
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(session_field("s", "live_transcript"), "First. Second.");
  EXPECT_EQ(tick(), 750ms);
}

// A missing engine is a state to wait out and not the clip's failure: the clip goes back to
// pending and the page is asked at every retry, but the log gets one line.
TEST_F(Transcription, AMissingEngineRequeuesTheClipAndAsksForSetup) {
  session("s", "live");
  clip("c", "s", wav("mic.wav"));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(tick(), 4000ms);
    EXPECT_EQ(clip_field("c", "status"), "pending");
    EXPECT_EQ(events->count("whisper-setup-needed"), static_cast<std::size_t>(i));
  }
  // Written once for the state, not once a retry.
  EXPECT_EQ(logs->count("whisper missing; waiting for setup: whisper-cli not found in " + (data / "bin" / "whisper").string()),
            1u);
  EXPECT_EQ(events->count("pipeline-error"), 0u);

  // The tool without its model: the model's own "Missing `…`" text, the same road.
  install_whisper();
  std::filesystem::remove(data / "models" / "ggml-large-v3-turbo.bin");
  EXPECT_EQ(tick(), 4000ms);
  EXPECT_TRUE(logs->saw("whisper missing; waiting for setup: Missing `models/ggml-large-v3-turbo.bin`"));
  EXPECT_EQ(clip_field("c", "status"), "pending");

  // A lookback clip is closed empty instead, without a word to the page.
  sql("UPDATE chunks SET kind='lookback' WHERE id='c'");
  events->clear();
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("c", "status"), "done");
  EXPECT_EQ(clip_field("c", "transcript"), "");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(Transcription, TenMinutesWithoutTheEngineWriteAFewLinesAndItsArrivalClosesThem) {
  session("s", "live");
  clip("c", "s", wav("mic.wav"));
  // Ten minutes of the worker's own pauses, without sleeping them: 4 s a retry.
  std::chrono::milliseconds waited{0};
  int retries = 0;
  // At 4,000 ms a retry the 600,000 ms are reached after 150 ticks, which is also the count the
  // closing log line must name.
  while (waited < std::chrono::minutes(10)) {
    const auto pause = tick();
    ASSERT_EQ(pause, 4000ms);  // the retry timing stays
    waited += pause;
    ++retries;
  }
  EXPECT_EQ(events->count("whisper-setup-needed"), static_cast<std::size_t>(retries));
  // Counts each line that mentions the engine, whatever its wording, so chatter from another
  // message would be noticed as well.
  auto about_engine = [&] {
    std::size_t n = 0;
    for (const std::string& line : logs->lines()) n += line.find("whisper") != std::string::npos;
    return n;
  };
  EXPECT_LE(about_engine(), 5u);
  EXPECT_EQ(logs->count("whisper missing; waiting for setup:"), 1u);

  // The engine appears: the clip goes through, the state closes with its count, and the page
  // hears that the engine is ready.
  install_whisper();
  steer_whisper({{"segments", {"Here now."}}});
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("c", "status"), "done");
  EXPECT_EQ(logs->count(fmt::format("(repeated {} times)", retries)), 1u);
  EXPECT_LE(about_engine(), 5u);
  EXPECT_EQ(events->count("whisper-setup"), 1u);

  // Missing again later is a new state with a line of its own.
  std::filesystem::remove(data / "bin" / "whisper" / "whisper-cli");
  // The first clip is done by now; without a new one the tick would find an empty queue and never
  // look for the tool.
  clip("d", "s", wav("mic2.wav"));
  EXPECT_EQ(tick(), 4000ms);
  EXPECT_EQ(tick(), 4000ms);
  // The first state's line, its closing count, and the new state's line.
  EXPECT_EQ(logs->count("whisper missing; waiting for setup:"), 3u);
}

// The microphone part is required and the sound part is optional: a failed sound run leaves the
// microphone text as the whole transcript, without a label.
TEST_F(Transcription, AFailedMicrophoneRunFailsTheClipAFailedSoundRunDoesNot) {
  install_whisper();
  steer_whisper({{"files", {{"bad-mic.wav", {{"exitCode", 1}}}, {"ok-mic.wav", {{"segments", {"Still here."}}}},
                            {"bad-sound.wav", {{"exitCode", 1}}}}}});
  // The session has ended, so that the finisher is due as soon as no clip is open.
  session("s", "ended");
  clip("c1", "s", wav("ok-mic.wav"), wav("bad-sound.wav"), "", "pending", "2026-12-01T10:00:01+00:00");
  clip("c2", "s", wav("bad-mic.wav"), "", "", "pending", "2026-12-01T10:00:02+00:00");

  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("c1", "status"), "done");
  EXPECT_EQ(clip_field("c1", "transcript"), "Still here.");
  EXPECT_TRUE(finishers.empty());  // c2 still open

  events->clear();
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("c2", "status"), "error");
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(clip_field("c2", "error").rfind("whisper failed: ", 0), 0u) << clip_field("c2", "error");
  ASSERT_EQ(events->events().size(), 2u);
  // The order counts: the session's update is sent before the error, and the error carries the
  // text stored on the clip.
  EXPECT_EQ(event_lines()[0], "session-updated \"s\"");
  EXPECT_EQ(events->events()[1].name, "pipeline-error");
  EXPECT_EQ(events->events()[1].payload, json(clip_field("c2", "error")));
  EXPECT_TRUE(logs->saw("clip c2 failed: whisper failed: "));
  // The ended session's last clip is dealt with: its finisher starts, once.
  EXPECT_EQ(finishers, std::vector<std::string>{"s"});
}

TEST_F(Transcription, TheFinisherStartsOnlyForADrainedEndedSession) {
  install_whisper();
  session("live", "live");
  session("paused", "paused");
  session("ended", "ended");
  clip("a", "live", wav("a.wav"), "", "", "pending", "2026-12-01T10:00:01+00:00");
  clip("b", "paused", wav("b.wav"), "", "", "pending", "2026-12-01T10:00:02+00:00");
  clip("c", "ended", wav("c.wav"), "", "", "pending", "2026-12-01T10:00:03+00:00");
  clip("d", "ended", wav("d.wav"), "", "", "pending", "2026-12-01T10:00:04+00:00");
  // These ticks take a, b and c. The live and paused sessions then have no open clips but have not
  // ended, and the ended one still has d, so no finisher may start yet.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), 0ms);
  EXPECT_TRUE(finishers.empty());
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(finishers, std::vector<std::string>{"ended"});
}

// The session row is looked up before the tool is run, so the clip fails with the store's own
// message, zero runs and no event to the page.
TEST_F(Transcription, AClipOfAGoneSessionEndsInErrorQuietly) {
  install_whisper();
  clip("orphan", "no-such-session", wav("o.wav"));
  EXPECT_EQ(tick(), 0ms);
  EXPECT_EQ(clip_field("orphan", "status"), "error");
  EXPECT_EQ(clip_field("orphan", "error"), "Query returned no rows");
  EXPECT_TRUE(events->events().empty());
  EXPECT_TRUE(logs->saw("clip orphan skipped; session is gone"));
  EXPECT_EQ(whisper_runs(), 0u);
}

TEST_F(Transcription, ASessionDeletedWhileItsClipIsTranscribedLeavesNothingBehind) {
  install_whisper();
  // The long run leaves the other thread time to delete the session while the tool is still
  // working.
  steer_whisper({{"sleepMs", 1500}});
  session("s", "ended");
  clip("c", "s", wav("c.wav"));
  // A line in the tool's log means that the clip has been taken and its run has begun; deleting
  // earlier would test a session that was gone from the start.
  std::thread deleter([&] {
    while (whisper_runs() == 0) std::this_thread::sleep_for(10ms);
    auto r = vorda::store::delete_session_rows(*db, "s");
    EXPECT_TRUE(r.ok()) << r.error();
  });
  EXPECT_EQ(tick(), 0ms);
  deleter.join();
  // The late result must neither leave a clip stuck in transcribing nor be reported as an error,
  // and a deleted session gets no finisher though it had ended.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE status='transcribing'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(events->count("pipeline-error"), 0u);
  EXPECT_TRUE(finishers.empty());
}

TEST_F(Transcription, TheMeetingsNamesReachTheTool) {
  install_whisper();
  session("s", "live");
  // The names come from the session's calendar JSON, one from its people and one from its project
  // name.
  sql("UPDATE sessions SET calendar_json=?1 WHERE id='s'", std::string(R"({"people":["Ilse Brandt"],"projectName":"Kestrel"})"));
  clip("c", "s", wav("c.wav"));
  EXPECT_EQ(tick(), 0ms);
  // Searches the whole log of arguments, so the test does not depend on which argument carries the
  // names.
  const std::string argv = vorda::testing::read_file(data / "bin" / "whisper" / "fake-whisper-argv.log");
  EXPECT_NE(argv.find("Ilse Brandt"), std::string::npos) << argv;
  EXPECT_NE(argv.find("Kestrel"), std::string::npos) << argv;
}

TEST_F(Transcription, TheLoopStopsWhenAsked) {
  vorda::runtime::StopSignal stop;
  std::thread worker([&] { vorda::pipeline::transcription_loop(app, db, options, stop); });
  // Gives the loop time to find the empty queue and enter its pause, so that the request has a
  // wait to interrupt.
  std::this_thread::sleep_for(50ms);
  stop.request();
  // The join returning is the result tested here. It also keeps the stop signal and the options
  // alive for as long as the worker uses them.
  worker.join();  // wakes from its 750 ms pause at once
  SUCCEED();
}

}  // namespace
