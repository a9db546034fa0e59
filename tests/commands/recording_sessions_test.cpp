// Live sessions: start, pause, resume, end, delete, import, and what the user adds to one.
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "commands/recording_fixture.h"
#include "dictation/context_names.h"
#include "engines/whisper_setup.h"
#include "pipeline/session_finisher.h"
#include "pipeline/transcription_worker.h"
#include "support/download_peer.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using SessionCommands = RecordingCommandTest;
using nlohmann::json;

std::string status_of(const json& session) { return session["status"].get<std::string>(); }

TEST_F(SessionCommands, StartingTwiceAnswersTheOneLiveSession) {
  // Whatever the transcription pick, a session is transcribed from its clips here.
  sql("INSERT INTO settings(key, value) VALUES ('think_jobs', ?)",
      std::string(R"({"organize":{"source":"cloud","model":""},"chat":{"source":"cloud","model":""},)"
                  R"("dictation":{"source":"cloud","model":""},"transcribe":{"source":"api","model":""}})"));
  // The row written above has source "api" for transcribe, so an answer of "whisper" here can't
  // have been copied from that choice. The setting is read back too, because the command stores
  // the engine as well as answering it.
  const json first = ok("start_live_session");
  EXPECT_EQ(status_of(first), "live");
  EXPECT_EQ(first["title"], "Live session");
  EXPECT_EQ(first["transcribe_engine"], "whisper");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
  // This has to be an ASSERT: the next line calls back() on the event list, which is undefined
  // when the list is empty.
  ASSERT_EQ(events->count("whisper-setup"), 1u);
  EXPECT_EQ(events->events().back().payload["stage"], "done");
  EXPECT_TRUE(engines::live_activity());
  EXPECT_EQ(pipeline->start_count(), 1);

  const json second = ok("start_live_session");
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(pipeline->start_count(), 1);  // an answered live session starts nothing more
  // Touches and pipeline starts are counted apart: both calls touch the transcript activity, but
  // only the call that made the session starts the pipeline, hence 2 against 1.
  EXPECT_EQ(pipeline->touch_count(), 2);
  EXPECT_EQ(ok("get_live_session")["id"], first["id"]);
}

// Six threads race on the same command. Each puts either the session's id or its error text into
// one set, so a single failure beside five good answers makes the set larger than one. Six equal
// failures would still leave one entry, which the row count at the end catches.
TEST_F(SessionCommands, StartsAtTheSameTimeMakeOneSession) {
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> ids;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      commands::Answer a = invoke("start_live_session");
      // The lock is taken only after the command has answered. Held any earlier, it would run the
      // six calls one after another and there would be no race to test.
      std::lock_guard lock(mu);
      ids.insert(a.ok ? json::parse(a.json)["id"].get<std::string>() : "failed: " + a.error);
    });
  // After the joins no other thread touches the set, so it is read below without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ids.size(), 1u) << *ids.begin();
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 1);
}

// Offline on a fresh data folder: Go live and an import still make their sessions, their clips
// wait pending, and once the speech engine's files are in place the transcription worker takes
// them without anything pressed; the ended import is then handed to the finisher.
TEST_F(SessionCommands, WithoutTheSpeechEngineSessionsAreMadeAndTheirClipsWaitForIt) {
  // SetUp has already put the engine and model in place, so both are taken away again before the
  // first command runs.
  fs::remove_all(data_dir / "bin");
  fs::remove(data_dir / "models" / "ggml-large-v3-turbo.bin");
  auto offline = std::make_shared<net::DownloadTable>();  // nothing listens there
  offline->files.push_back({engines::kWhisperArchive, "https://127.0.0.1:1/w.tar.gz", net::sha256_hex("x"), 1});
  // This replaces the empty table from SetUp and must come before the first session command, since
  // that is what begins a setup. TearDown clears it again.
  net::set_download_table(offline);

  const json live = ok("start_live_session");
  EXPECT_EQ(status_of(live), "live");
  EXPECT_EQ(setting("transcribe_engine"), "whisper");
  EXPECT_TRUE(engines::live_activity());
  const json imported = ok("create_import_session", {{"title", "Call"}});
  EXPECT_EQ(status_of(imported), "ended");
  // Both the live start and the import start the pipeline, even though the engine's setup failed
  // for each.
  EXPECT_EQ(pipeline->start_count(), 2);
  // The page hears why, in words a person reads.
  const std::string why =
      "Could not download whisper-bin-ubuntu-x64.tar.gz: the download server could not be reached. Check the internet "
      "connection and try again.";
  std::vector<json> needed;
  for (const auto& e : events->events())
    if (e.name == "whisper-setup-needed") needed.push_back(e.payload);
  // There is one message for each of the two commands, so the second reports the failure again
  // instead of staying silent after the first.
  EXPECT_EQ(needed, (std::vector<json>{why, why}));

  // 16,000 samples are one second at 16 kHz, which matches the durationSecs of 1 sent with the
  // clip.
  const std::vector<std::uint8_t> speech = wav_clip(16000);
  // Both clips can use seq 0 because the number counts within a session, not across sessions.
  for (const json& s : {live, imported})
    ok("ingest_chunk", {{"sessionId", s["id"]}, {"seq", 0}, {"wavBytes", speech}, {"durationSecs", 1}});

  pipeline::TranscriptionOptions options;
  std::vector<std::string> finished;
  // The tick gets its finisher from these options, not from the recording hooks, so the fixture's
  // list of finished ids sees nothing of it and a local list is needed.
  options.start_finisher = [&](runtime::App&, const std::shared_ptr<store::Db>&, const std::string& id) {
    finished.push_back(id);
  };
  // The fixture's start_pipeline hook only counts, so no worker runs in the background. The test
  // makes each tick itself, which lets it check the state between ticks and the wait each one asks
  // for.
  auto tick = [&] { return pipeline::transcription_tick(*app, db, options); };
  // Without the engine a tick asks for a 4,000 ms wait. Repeating it shows that the clips are
  // neither failed nor used up by the attempts: both are still pending afterwards.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tick(), std::chrono::milliseconds(4000));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE status='pending'"), 2);
  EXPECT_TRUE(finished.empty());

  // The speech engine's files are put in place; nothing is pressed.
  const fs::path engine = data_dir / "bin" / "whisper";
  // The whole bin folder was removed above, so the engine's folder has to be made before anything
  // is copied into it.
  fs::create_directories(engine);
  fs::copy_file(binary_dir() / "fakes" / "whisper_cli", engine / "whisper-cli");
  // The copy must be executable by its owner, or the worker could not run it.
  fs::permissions(engine / "whisper-cli", fs::perms::owner_all);
  write_file(engine / "fake-whisper.json", R"({"segments": ["The roof leaks."]})");
  write_file(data_dir / "models" / "ggml-large-v3-turbo.bin", "model");
  // Two clips are pending: two ticks ask for no wait, and the third, with nothing left to
  // transcribe, asks for 750 ms.
  EXPECT_EQ(tick(), std::chrono::milliseconds(0));
  EXPECT_EQ(tick(), std::chrono::milliseconds(0));
  EXPECT_EQ(tick(), std::chrono::milliseconds(750));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE status='done'"), 2);
  for (const json& s : {live, imported})
    EXPECT_EQ(text_of("SELECT live_transcript FROM sessions WHERE id=?1", s["id"].get<std::string>()), "The roof leaks.");
  // Only the import is handed over. The live session's clip is done as well, but that session has
  // not ended.
  EXPECT_EQ(finished, std::vector<std::string>{imported["id"].get<std::string>()});
  // The page learns that the engine is there.
  EXPECT_EQ(events->events().back().name, "session-updated");
  EXPECT_EQ(events->count("whisper-setup"), 3u);  // two setups that began, one "done" when it appeared
}

TEST_F(SessionCommands, ResumingOneSessionPausesTheOtherLiveOne) {
  const std::string a = ok("start_live_session")["id"];
  EXPECT_EQ(status_of(ok("pause_live_session", {{"id", a}})), "paused");
  EXPECT_TRUE(ok("get_live_session").is_null());
  // With the first session paused there is no live one to answer, so this start makes a second
  // session. The ASSERT below matters because the rest of the test would mean nothing with one id
  // under two names.
  const std::string b = ok("start_live_session")["id"];
  ASSERT_NE(a, b);

  EXPECT_EQ(status_of(ok("resume_live_session", {{"id", a}})), "live");
  EXPECT_EQ(status_of(ok("get_session", {{"id", b}})), "paused");
  // Resuming the live session itself pauses nothing.
  EXPECT_EQ(status_of(ok("resume_live_session", {{"id", a}})), "live");
  EXPECT_EQ(status_of(ok("get_session", {{"id", b}})), "paused");

  // An ended session comes back live, keeping when it ended.
  EXPECT_EQ(status_of(ok("end_live_session", {{"id", b}})), "ended");
  const std::string ended_at = text_of("SELECT ended_at FROM sessions WHERE id = ?", b);
  EXPECT_FALSE(ended_at.empty());
  EXPECT_EQ(status_of(ok("resume_live_session", {{"id", b}})), "live");
  EXPECT_EQ(status_of(ok("get_session", {{"id", a}})), "paused");
  EXPECT_EQ(text_of("SELECT ended_at FROM sessions WHERE id = ?", b), ended_at);
  // After all the switching one session is live: b was resumed last, which paused a. Resuming has
  // to keep this rule, since starting and asking for the live session both answer with a single
  // one.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions WHERE status = 'live'"), 1);
}

TEST_F(SessionCommands, EndingHandsTheSessionToTheFinisher) {
  const std::string id = ok("start_live_session")["id"];
  EXPECT_EQ(status_of(ok("end_live_session", {{"id", id}})), "ended");
  EXPECT_EQ(pipeline->finishers(), std::vector<std::string>{id});
  // One start comes from going live and one from ending, so ending starts the pipeline again.
  EXPECT_EQ(pipeline->start_count(), 2);

  // Unknown ids: the writes change nothing and the read back says so.
  for (const char* command : {"pause_live_session", "resume_live_session", "end_live_session", "get_session"})
    EXPECT_EQ(fails(command, {{"id", "nope"}}), "Session not found.") << command;
  // A missing id is refused while the arguments are read, before any session is looked up. Only
  // the front of the message is compared, so the wording after it may change.
  EXPECT_EQ(fails("pause_live_session", json::object()).rfind("invalid args `id` for command `pause_live_session`", 0),
            0u);
}

// The program's own finisher call for a session whose finisher still runs starts none, and that
// is routine: the log file has it only at debug level.
TEST_F(SessionCommands, AnEndWhileTheFinisherRunsStartsNoneQuietly) {
  const std::string id = ended_session();
  // The pending row is what keeps the finisher busy: with no open clip it would have no reason to
  // call the sleep below.
  sql("INSERT INTO chunks(id, session_id, seq, audio_path, status, created_at) VALUES ('open', ?, 0, 'x.wav', 'pending', 'x')",
      id);
  // The running finisher waits for the open clip until it is let go.
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are guarded by mu and share one condition variable: waiting tells the test that the
  // finisher has reached its sleep, let_go tells the finisher to carry on. Each side waits with a
  // predicate, so a stray wake-up does no harm.
  bool waiting = false, let_go = false;
  pipeline::FinisherOptions held;
  held.organize = [](runtime::App&, const std::shared_ptr<store::Db>&, const std::string&) { return Status{}; };
  held.sleep = [&](std::chrono::milliseconds) {
    std::unique_lock lock(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [&] { return let_go; });
    return false;
  };
  ASSERT_TRUE(pipeline::start_session_finisher(*app, db, id, held));
  {
    std::unique_lock lock(mu);
    // The second call proves something only while the first finisher is running, so the test goes
    // on once that finisher is known to sit in its sleep.
    ASSERT_TRUE(cv.wait_for(lock, kStateWait, [&] { return waiting; }));
  }
  {
    LogCapture commands_logs("commands", spdlog::level::debug);
    LogCapture pipeline_logs("pipeline", spdlog::level::debug);
    // SetUp installed hooks that only take notes, so the program's own hook is fetched and called
    // directly here.
    commands::program_recording_hooks().spawn_session_finisher(*app, db, id);
    // Comparing with a list of one level checks two things: the line is logged exactly once, and
    // at debug. A repeat or a warning with the same text would fail.
    EXPECT_EQ(commands_logs.levels("no new finisher for " + id), std::vector<spdlog::level::level_enum>{spdlog::level::debug});
    EXPECT_EQ(pipeline_logs.levels("a finisher of " + id + " runs already"),
              std::vector<spdlog::level::level_enum>{spdlog::level::debug});
  }
  {
    // The flag is set under the mutex so the change can't fall between the finisher's check of
    // let_go and its wait, where the wake-up would be lost.
    std::lock_guard lock(mu);
    let_go = true;
  }
  cv.notify_all();
  // The held sleep refers to this function's mutex, condition variable and flags, so the finisher
  // must be gone before they go out of scope.
  EXPECT_TRUE(wait_until([] { return pipeline::finishers_running() == 0; }));
}

TEST_F(SessionCommands, OnlyAnEndedSessionIsDeletedAndOnlyInsideTheAudioFolder) {
  const std::string id = ok("start_live_session")["id"];
  // Microphone and system audio are sent together, which makes one chunk row but two files in the
  // session's folder.
  ok("ingest_chunk", {{"sessionId", id}, {"seq", 0}, {"wavBytes", wav_clip(100)}, {"durationSecs", 10},
                      {"systemWavBytes", wav_clip(100)}});
  const fs::path folder = audio_dir / id;
  // A clip recorded elsewhere, and a link in the session folder to a file elsewhere.
  const fs::path elsewhere = fresh_dir("elsewhere");
  write_file(elsewhere / "mine.wav", "keep");
  write_file(elsewhere / "linked.wav", "keep");
  sql("INSERT INTO chunks(id, session_id, seq, audio_path, status, created_at) VALUES ('c2', ?, 1, ?, 'done', 'x')", id,
      (elsewhere / "mine.wav").string());
  fs::create_symlink(elsewhere / "linked.wav", folder / "linked.wav");
  sql("INSERT INTO notes(id, created_at, status, session_id) VALUES ('topic::kept', 'x', 'ready', ?)", id);

  // The status is written straight into the table so that both refused states are tried on the
  // same session and files.
  for (const char* status : {"live", "paused"}) {
    sql("UPDATE sessions SET status = ? WHERE id = ?", std::string(status), id);
    EXPECT_EQ(fails("delete_session", {{"id", id}}), "End the session first.") << status;
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE session_id = ?", id), 2);
    // Three files: the microphone clip, the system clip and the link, which files_below lists
    // because it leads to a file and not to a folder.
    EXPECT_EQ(files_below(folder).size(), 3u);
  }
  EXPECT_EQ(events->count("session-updated"), 0u);

  ok("end_live_session", {{"id", id}});
  EXPECT_TRUE(ok("delete_session", {{"id", id}}).is_null());
  // symlink_status doesn't follow links, so a dangling link left at this path would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_EQ(read_file(elsewhere / "mine.wav"), "keep");
  EXPECT_EQ(read_file(elsewhere / "linked.wav"), "keep");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks"), 0);
  // The session's chunks go with it, but a note made from it outlives it.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id = 'topic::kept'"), 1);
  ASSERT_EQ(events->count("session-updated"), 1u);
  EXPECT_EQ(events->events().back().payload, id);

  EXPECT_EQ(fails("delete_session", {{"id", id}}), "Session not found.");

  // A stored id that is no plain folder name deletes nothing at all.
  const fs::path kept = data_dir / "kept.wav";
  write_file(kept, "keep");
  // The status is 'ended' so that the "End the session first." check can't be what refuses it.
  // Joined to the audio folder, this id would climb out of it, and the refusal must leave the row
  // as well as the file.
  sql("INSERT INTO sessions(id, started_at, status) VALUES ('../../kept.wav', 'x', 'ended')");
  EXPECT_EQ(fails("delete_session", {{"id", "../../kept.wav"}}), "Not a valid session id.");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions"), 1);
  EXPECT_EQ(read_file(kept), "keep");
}

TEST_F(SessionCommands, AnImportedRecordingIsAnEndedWhisperSession) {
  struct Case {
    const char* title;
    const char* stored;
  };
  // Titles are trimmed of spaces and tabs, and one that is blank after trimming gets the default
  // name.
  for (const Case& c : {Case{"   ", "Imported recording"}, Case{"  Board review \t", "Board review"}}) {
    const json s = ok("create_import_session", {{"title", c.title}});
    EXPECT_EQ(s["title"], c.stored);
    EXPECT_EQ(status_of(s), "ended");
    EXPECT_EQ(s["transcribe_engine"], "whisper");
  }
  EXPECT_TRUE(engines::live_activity());
  EXPECT_EQ(pipeline->start_count(), 2);
  // Unlike going live, an import leaves the transcript activity untouched, though it does switch
  // live activity on and start the pipeline.
  EXPECT_EQ(pipeline->touch_count(), 0);
}

TEST_F(SessionCommands, ScratchPadAndTitleAreStoredAndAnswered) {
  const std::string id = ok("start_live_session")["id"];
  // The pad keeps its outer spaces, unlike an import's title, which is trimmed.
  EXPECT_EQ(ok("set_scratch_pad", {{"sessionId", id}, {"text", "  ask about budget  "}})["scratch_pad"],
            "  ask about budget  ");
  EXPECT_EQ(ok("set_session_title", {{"id", id}, {"title", "Budget"}})["title"], "Budget");
  // The store keeps a title when the new one is blank.
  EXPECT_EQ(ok("set_session_title", {{"id", id}, {"title", "  "}})["title"], "Budget");
  EXPECT_EQ(fails("set_scratch_pad", {{"sessionId", "nope"}, {"text", "x"}}), "Session not found.");

  const json list = ok("list_sessions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["title"], "Budget");
}

TEST_F(SessionCommands, ACalendarEventNamesTheSessionAndItsPeople) {
  const std::string id = ok("start_live_session")["id"];
  const json event = {{"id", "booking:7"},     {"kind", "booking"},       {"title", "Roof check"},
                      {"start", "2026-12-14T09:00:00+00:00"},             {"end", "2026-12-14T10:00:00+00:00"},
                      {"people", {"Ana Ruiz", " Bo "}}, {"projectName", "Harbor"}};
  json s = ok("attach_calendar", {{"sessionId", id}, {"event", event}});
  EXPECT_EQ(s["title"], "Roof check");
  EXPECT_EQ(s["calendar"]["id"], "booking:7");
  EXPECT_EQ(s["calendar"]["people"], json({"Ana Ruiz", " Bo "}));
  // The session's names are the people in their order followed by the project, exactly as given,
  // so " Bo " keeps its spaces. The remembered names checked next are trimmed, giving "Bo".
  EXPECT_EQ(dictation::session_names(), (std::vector<std::string>{"Ana Ruiz", " Bo ", "Harbor"}));
  std::vector<std::string> remembered;
  for (const auto& n : dictation::remembered_names())
    if (n.source == "job") remembered.push_back(n.name);
  EXPECT_EQ(remembered, (std::vector<std::string>{"Ana Ruiz", "Bo", "Harbor"}));

  // An event without a title keeps the session's title.
  json untitled = event;
  untitled["title"] = "";
  s = ok("attach_calendar", {{"sessionId", id}, {"event", untitled}});
  EXPECT_EQ(s["title"], "Roof check");
  // The event is stored as it came, blank title included; only the session's own title is
  // protected from the blank.
  EXPECT_EQ(s["calendar"]["title"], "");

  // No event clears it and the names, and keeps the title.
  s = ok("attach_calendar", {{"sessionId", id}, {"event", nullptr}});
  EXPECT_TRUE(s["calendar"].is_null());
  EXPECT_EQ(s["title"], "Roof check");
  EXPECT_EQ(text_of("SELECT calendar_json FROM sessions WHERE id = ?", id), "");
  // With no event there is no list at all, which differs from an event that names nobody.
  EXPECT_FALSE(dictation::session_names().has_value());

  EXPECT_EQ(fails("attach_calendar", {{"sessionId", id}, {"event", {{"id", "x"}}}})
                .rfind("invalid args `event` for command `attach_calendar`: missing field `title`", 0),
            0u);
  // Leaving out the event is accepted as an argument, so this call gets as far as the session
  // lookup and fails there. An event that is given must be complete, as the call above shows.
  EXPECT_EQ(fails("attach_calendar", {{"sessionId", "nope"}}), "Session not found.");
}

}  // namespace
}  // namespace vorda::testing
