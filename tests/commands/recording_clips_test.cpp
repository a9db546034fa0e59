// Clip intake and playback: the files the page's clips become, their queue rows, and which
// files the page may list and read.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "platform/process.h"

#include "commands/recording_fixture.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using ClipCommands = RecordingCommandTest;
using nlohmann::json;

// Sends clips to ingest_chunk and follows them from the JSON arguments to the file in the
// session's folder, the row in the chunks table and the calls on the pipeline, then checks which
// files the list and read commands give back. The arguments built here hold the microphone's
// sound; a test adds systemWavBytes itself when it wants the computer's sound too. Refusals are
// also checked for what they leave behind, such as files, rows or pipeline starts. Reads that
// could hang or run out of memory go through read_in_child, the rest run in the test's own
// process.
json chunk(const std::string& session, std::int64_t seq, const std::vector<std::uint8_t>& wav,
           std::int64_t secs = 10) {
  return {{"sessionId", session}, {"seq", seq}, {"wavBytes", wav}, {"durationSecs", secs}};
}

TEST_F(ClipCommands, FilesAreNamedBySequenceNumberAndClipId) {
  struct Case {
    std::int64_t seq;
    const char* number;
  };
  // Padded with zeros to six characters, the minus sign included: -5 becomes -00005. A longer
  // number is written whole, not cut.
  for (const Case& c : {Case{12, "000012"}, Case{1234567, "1234567"}, Case{-5, "-00005"}, Case{0, "000000"}}) {
    ok("ingest_chunk", chunk("s1", c.seq, wav_clip(10)));
    const std::string path = text_of("SELECT audio_path FROM chunks WHERE seq = ?", c.seq);
    const std::string id = text_of("SELECT id FROM chunks WHERE seq = ?", c.seq);
    EXPECT_EQ(fs::path(path), audio_dir / "s1" / fmt::format("chunk-{}-{}.wav", c.number, id)) << c.seq;
    // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  }
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE status = 'pending' AND kind = ''"), 4);
  EXPECT_EQ(pipeline->start_count(), 4);
  EXPECT_EQ(pipeline->touch_count(), 4);
}

TEST_F(ClipCommands, OneSequenceNumberTwiceWithComputerSoundMakesTwoClips) {
  const auto mic = wav_clip(200, 0.5f);
  const auto them = wav_clip(300, -0.5f);
  for (int i = 0; i < 2; ++i) {
    json args = chunk("s1", 3, mic);
    args["systemWavBytes"] = them;
    EXPECT_TRUE(ok("ingest_chunk", args).is_null());
  }
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE session_id = 's1' AND seq = 3"), 2);
  const auto files = files_below(audio_dir / "s1");
  // Two clips, each with a microphone file and a computer-sound file. The repeated number does not
  // overwrite the first pair, because the clip id is part of the name.
  ASSERT_EQ(files.size(), 4u);
  const std::string mic_path = text_of("SELECT audio_path FROM chunks LIMIT 1");
  const std::string them_path = text_of("SELECT system_audio_path FROM chunks LIMIT 1");
  EXPECT_EQ(them_path, mic_path.substr(0, mic_path.size() - 4) + "-them.wav");
  EXPECT_EQ(read_file(mic_path), std::string(mic.begin(), mic.end()));
  EXPECT_EQ(read_file(them_path), std::string(them.begin(), them.end()));
}

TEST_F(ClipCommands, NoComputerSoundWritesOneFile) {
  int n = 0;
  for (const json& system : {json(), json(nullptr), json::array()}) {
    json args = chunk("s" + std::to_string(n), 0, wav_clip(10));
    // The first two values are both null, so n tells them apart: round 0 leaves the key out, round
    // 1 sends null and round 2 an empty array.
    if (!system.is_null() || n == 1) args["systemWavBytes"] = system;
    ok("ingest_chunk", args);
    EXPECT_EQ(files_below(audio_dir / ("s" + std::to_string(n))).size(), 1u) << args.dump();
    EXPECT_EQ(text_of("SELECT system_audio_path FROM chunks WHERE session_id = ?", "s" + std::to_string(n)), "");
    ++n;
  }
}

TEST_F(ClipCommands, EveryClipAddsAtLeastASecondToItsSession) {
  const std::string id = ended_session();
  // secs doubles as the sequence number. 0 and -4 count as 1 second each, so the session gets 1 +
  // 1 + 10 = 12.
  for (std::int64_t secs : {0, -4, 10}) ok("ingest_chunk", chunk(id, secs, wav_clip(10), secs));
  EXPECT_EQ(ok("get_session", {{"id", id}})["duration_secs"], 12);
  // A clip of a session that does not exist is still queued, an empty one too.
  ok("ingest_chunk", chunk("no-such-session", 0, {}));
  const fs::path empty = text_of("SELECT audio_path FROM chunks WHERE session_id = 'no-such-session'");
  EXPECT_EQ(empty.parent_path(), audio_dir / "no-such-session");
  EXPECT_EQ(fs::file_size(empty), 0u);
}

TEST_F(ClipCommands, SessionIdsThatAreNoPlainFolderNameWriteNothing) {
  const fs::path outside = fresh_dir("outside");
  // The name linked is plain, but the folder it leads to is outside, so a check of the spelling
  // alone would not refuse it.
  fs::create_symlink(outside, audio_dir / "linked");
  for (const char* id : {"", ".", "..", "a/b", "../x", "/tmp/x", "linked"}) {
    EXPECT_EQ(fails("ingest_chunk", chunk(id, 0, wav_clip(10))), "Not a valid session id.") << id;
    EXPECT_EQ(fails("ingest_lookback", {{"sessionId", id}, {"secs", 5}}), "Not a valid session id.") << id;
  }
  EXPECT_EQ(files_below(audio_dir), std::vector<std::string>{});
  EXPECT_EQ(files_below(data_dir / "audio"), std::vector<std::string>{});
  EXPECT_EQ(files_below(outside), std::vector<std::string>{});
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(pipeline->start_count(), 0);
  EXPECT_EQ(pipeline->touch_count(), 0);
}

TEST_F(ClipCommands, ArgumentsAreReadBeforeAnythingHappens) {
  struct Case {
    json args;
    const char* key;
  };
  json bad_byte = chunk("s1", 0, wav_clip(2));
  // Byte 44 is the first after the WAV header; 256 is one more than a byte holds.
  bad_byte["wavBytes"][44] = 256;
  json fraction = chunk("s1", 0, wav_clip(2));
  fraction["seq"] = 1.5;
  json bad_system = chunk("s1", 0, wav_clip(2));
  bad_system["systemWavBytes"] = json::array({-1});
  json no_duration = chunk("s1", 0, wav_clip(2));
  no_duration.erase("durationSecs");
  for (const Case& c : {Case{bad_byte, "wavBytes"}, Case{fraction, "seq"}, Case{bad_system, "systemWavBytes"},
                        Case{no_duration, "durationSecs"}}) {
    EXPECT_EQ(fails("ingest_chunk", c.args).rfind(std::string("invalid args `") + c.key + "` for command `ingest_chunk`", 0),
              0u)
        << c.key;
  }
  // The arguments are bound before any work, so a refused call does not even create the session's
  // folder.
  EXPECT_FALSE(fs::exists(audio_dir / "s1"));
  EXPECT_EQ(pipeline->start_count(), 0);
}

TEST_F(ClipCommands, TheSessionListsItsPlayableMicrophoneClipsInOrder) {
  const std::string id = ended_session();
  // Number 2 goes in before 1, so the expected order has to come from the sequence numbers and not
  // from arrival. Its computer-sound file must not be listed.
  json with_them = chunk(id, 2, wav_clip(10));
  with_them["systemWavBytes"] = wav_clip(10);
  ok("ingest_chunk", with_them);
  ok("ingest_chunk", chunk(id, 1, wav_clip(10)));
  ok("ingest_chunk", chunk(id, 3, wav_clip(0)));  // a header alone
  ok("ingest_chunk", chunk(id, 4, wav_clip(10)));
  const std::string gone = text_of("SELECT audio_path FROM chunks WHERE seq = 4");
  fs::remove(gone);
  const json listed = ok("list_session_audio", {{"id", id}});
  EXPECT_EQ(listed, json({text_of("SELECT audio_path FROM chunks WHERE seq = 1"),
                          text_of("SELECT audio_path FROM chunks WHERE seq = 2")}));
  EXPECT_EQ(ok("list_session_audio", {{"id", "nope"}}), json::array());
}

TEST_F(ClipCommands, ANoteOffersItsOwnRecordingElseItsSessionsClips) {
  const std::string id = ended_session();
  ok("ingest_chunk", chunk(id, 0, wav_clip(10)));
  const std::string clip = text_of("SELECT audio_path FROM chunks");
  const fs::path own = audio_dir / "note.wav";
  // Not WAV data, yet it is offered below: listing does not depend on a valid header.
  write_file(own, std::string(100, 'x'));
  // own has a file that exists, stale a path to a missing file and a session id with blanks round
  // it, none no path and a blank session id.
  sql("INSERT INTO notes(id, created_at, status, audio_path, session_id) VALUES "
      "('own', 'x', 'ready', ?, ?), ('stale', 'x', 'ready', ?, ?), ('none', 'x', 'ready', '', ' ')",
      own.string(), id, (audio_dir / "gone.wav").string(), " " + id + " ");
  EXPECT_EQ(ok("list_note_audio", {{"id", "own"}}), json({own.string()}));
  // The session id is passed as stored (untrimmed), so it names no clips here.
  EXPECT_EQ(ok("list_note_audio", {{"id", "stale"}}), json::array());
  sql("UPDATE notes SET session_id = ? WHERE id = 'stale'", id);
  EXPECT_EQ(ok("list_note_audio", {{"id", "stale"}}), json({clip}));
  EXPECT_EQ(ok("list_note_audio", {{"id", "none"}}), json::array());
  EXPECT_EQ(fails("list_note_audio", {{"id", "nope"}}), "Note not found.");
}

TEST_F(ClipCommands, OnlyFilesInsideTheAudioFolderAreRead) {
  // These values sit at the edges between one, two and three digits and at the ends of the byte
  // range. They are no WAV data; the clip is stored as given.
  ok("ingest_chunk", chunk("s1", 0, {0, 1, 9, 10, 99, 100, 255}));
  const std::string clip = text_of("SELECT audio_path FROM chunks");
  EXPECT_EQ(invoke("read_audio_file", {{"path", clip}}).json, "[0,1,9,10,99,100,255]");
  // The same file by a path with "." and ".." in it.
  EXPECT_EQ(ok("read_audio_file", {{"path", (audio_dir / "s1" / ".." / "s1" / "." / fs::path(clip).filename()).string()}}),
            json({0, 1, 9, 10, 99, 100, 255}));
  write_file(audio_dir / "s1" / "empty.wav", "");
  EXPECT_EQ(invoke("read_audio_file", {{"path", (audio_dir / "s1" / "empty.wav").string()}}).json, "[]");
  // Every byte value, in a file of several pieces (one byte past a whole number of them).
  std::string bytes;
  // 3 * 16384 + 1 is 49153 bytes. As 7 and 256 share no factor, any 256 bytes in a row hold every
  // value once.
  for (std::size_t i = 0; i < 3 * 16384 + 1; ++i) bytes += static_cast<char>((i * 7) % 256);
  write_file(audio_dir / "s1" / "long.wav", bytes);
  json numbers = json::array();
  // Read as unsigned char, since a plain char may be signed and would give negative numbers from
  // 128 on.
  for (unsigned char b : bytes) numbers.push_back(b);
  EXPECT_EQ(invoke("read_audio_file", {{"path", (audio_dir / "s1" / "long.wav").string()}}).json, numbers.dump());

  // audio2 starts with the same letters as audio, so a comparison of path text by prefix alone
  // would let it in.
  const fs::path sibling = data_dir / "audio2" / "x.wav";
  write_file(sibling, "secret");
  const fs::path outside = fresh_dir("outside") / "y.wav";
  write_file(outside, "secret");
  // The link lies inside the folder and its target outside: the target decides.
  fs::create_symlink(outside, audio_dir / "s1" / "link.wav");
  for (const fs::path& p : {sibling, outside, audio_dir / "s1" / "link.wav", data_dir / "bin" / "whisper" / "whisper-cli",
                            audio_dir / ".." / "audio2" / "x.wav"})
    EXPECT_EQ(fails("read_audio_file", {{"path", p.string()}}), "audio path is outside vorda's audio folder") << p;
  EXPECT_EQ(fails("read_audio_file", {{"path", (audio_dir / "missing.wav").string()}}).rfind("audio not found: ", 0), 0u);
  EXPECT_EQ(fails("read_audio_file", {{"path", ""}}).rfind("audio not found: ", 0), 0u);
}

// `vorda-dev invoke read_audio_file` on this test's data folder, as a child process that a
// hang or a crash cannot take the test with it; `memory_limit_kib` bounds its address space.
platform::RunOutput read_in_child(const fs::path& path, long memory_limit_kib = 0) {
  const json args{{"path", path.string()}};
  std::vector<std::string> argv{(binary_dir() / "vorda-dev").string(), "invoke", "read_audio_file", args.dump()};
  // With a limit, the word sh after the script becomes $0 and the real command its arguments. exec
  // replaces the shell, so the exit code and signal reported are the program's own.
  if (memory_limit_kib > 0)
    argv.insert(argv.begin(), {"sh", "-c", "ulimit -v " + std::to_string(memory_limit_kib) + " && exec \"$@\"", "sh"});
  platform::ProcessOptions o;
  o.lower_priority = false;
  o.max_output = 1 << 16;
  auto r = platform::run_process(argv, std::chrono::seconds(30), o);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : platform::RunOutput{};
}

// A named pipe is refused at once (it would wait for a writer for ever), and so is a file over
// the limit, by its size alone: nothing of it is read.
TEST_F(ClipCommands, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path fifo = audio_dir / "s1" / "pipe.wav";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = audio_dir / "s1" / "huge.wav";
  {
    std::ofstream f(huge, std::ios::binary);
  }
  // One byte over 2048 MiB, which the message rounds up to 2049 MB.
  fs::resize_file(huge, (2048ull << 20) + 1);  // sparse: nothing is written
  struct Case {
    fs::path path;
    const char* answer;
  } cases[] = {
      {fifo, "pipe.wav is not a regular file\n"},
      {huge, "huge.wav is too large to read (2049 MB; the limit is 2048 MB)\n"},
  };
  for (const auto& c : cases) {
    const platform::RunOutput r = read_in_child(c.path);
    EXPECT_FALSE(r.timed_out) << c.path;
    EXPECT_EQ(r.exit_code, 1) << c.path << r.err;
    EXPECT_EQ(r.out, c.answer);
  }
}

// A large file that the process cannot hold as an answer fails the command; the process goes
// on (in the window, the application) instead of ending on the allocation.
TEST_F(ClipCommands, AFileTooLargeForMemoryFailsTheCommandNotTheProcess) {
#ifdef VORDA_SANITIZE
  GTEST_SKIP() << "the address sanitizer cannot run in a bounded address space";
#endif
  const fs::path big = audio_dir / "s1" / "long.wav";
  fs::create_directories(big.parent_path());
  {
    std::ofstream f(big, std::ios::binary);
  }
  // 1,500,000,000 bytes is under the 2048 MiB limit, so the size check passes, yet it is more than
  // the 1 GiB (1,073,741,824 bytes) the child may address.
  fs::resize_file(big, 1500ull * 1000 * 1000);  // sparse
  const platform::RunOutput r = read_in_child(big, 1024 * 1024);  // 1 GiB of address space
  EXPECT_FALSE(r.timed_out);
  // A failed allocation that ended the process would show here as a signal; exit code 1 with a
  // message is an ordinary refusal.
  EXPECT_EQ(r.signal, 0) << "the process ended on a signal:\n" << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "There was not enough memory to finish read_audio_file.\n");
}

}  // namespace
}  // namespace vorda::testing
