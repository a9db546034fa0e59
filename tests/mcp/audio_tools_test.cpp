// vorda_get_audio against real WAV files in the audio folder beside a real database, with
// symlinks and sibling folders that try to lead out of it.
#include <filesystem>
#include <fstream>

#include "audio/pcm.h"
#include "store/settings.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kAccessOff = "Raw audio access is off. The account owner can enable it under Me \u2192 MCP.";
constexpr const char* kOutside = "audio path is outside vorda's audio store";

class AudioToolTest : public ToolTest {
 protected:
  // The audio folder lies inside the fixture's own folder, so tests can put files beside it and
  // try to reach them through stored paths.
  void SetUp() override {
    ToolTest::SetUp();
    audio = folder / "audio";
    fs::create_directories(audio);
  }
  void access(const std::string& value) { ASSERT_TRUE(store::set_setting(*db, "mcp_audio_access", value).ok()); }
  // Returns the path so that a call can stand inside a note() or chunk() argument. The fill letter
  // matters where the tests compare Base64: two 'B' bytes must come back as "QkI=".
  fs::path file(const fs::path& path, std::size_t bytes, char fill = 'A') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
    return path;
  }
  // Inserts the row directly, so blank sessions, relative paths and paths outside the folder are
  // stored just as a test gives them.
  void note(const std::string& id, const std::string& session_id, const std::string& audio_path) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute("INSERT INTO notes (id, created_at, status, session_id, audio_path) VALUES (?1, 'x', 'ready', ?2, ?3)",
                id, session_id, audio_path);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // The id is put together in SQL from the session and the number, such as "s-2".
  void chunk(const std::string& session_id, int seq, const std::string& audio_path) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute("INSERT INTO chunks (id, session_id, seq, audio_path, status, created_at)"
                " VALUES (?1 || '-' || ?2, ?1, ?2, ?3, 'done', 'x')",
                session_id, seq, audio_path);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // Without a part the argument is left out altogether, which is a different request from passing
  // 0.
  json get(const std::string& id, std::optional<int> part = std::nullopt, bool failed = false) {
    json args{{"id", id}};
    if (part) args["part"] = *part;
    return answer("vorda_get_audio", args, failed);
  }
  fs::path audio;
};

TEST_F(AudioToolTest, AccessMustBeExactlyOn) {
  note("n", "", file(audio / "a.wav", 10).string());
  // The absent value has to come first: nothing here deletes the setting, so after the first
  // access() call it can no longer be missing. Case and a trailing space count, so "On" and "on "
  // leave access off.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("off"),
                                           std::optional<std::string>("On"), std::optional<std::string>("on "),
                                           std::optional<std::string>("")}) {
    if (value) access(*value);
    EXPECT_EQ(get("n", std::nullopt, true), (json{{"error", kAccessOff}})) << value.value_or("(absent)");
    // An unknown note gets the same refusal, so with access off the reply does not tell whether a
    // note exists.
    EXPECT_EQ(get("no such note", 7, true), (json{{"error", kAccessOff}}));
  }
  access("on");
  EXPECT_EQ(get("no such note", std::nullopt, true), (json{{"error", "note not found: Note not found."}}));
  EXPECT_EQ(get("n")["parts"], 1);
}

TEST_F(AudioToolTest, SessionClipsAreThePartsInSequence) {
  access("on");
  // A real clip first, written the way the recorder writes them.
  std::vector<float> samples(1600, 0.25f);
  std::vector<std::uint8_t> clip = vorda::audio::wav_from_samples(samples);
  std::ofstream(audio / "s-0.wav", std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), clip.size());
  // The clips go in as 2, 0, 1, so the parts can be in order only if they are sorted by their
  // sequence number.
  chunk("s", 2, file(audio / "s-2.wav", 3, 'C').string());
  chunk("s", 0, (audio / "s-0.wav").string());
  chunk("s", 1, file(audio / "s-1.wav", 2, 'B').string());
  chunk("s", 5, "   ");  // a clip without a microphone file is no part
  chunk("other", 0, file(audio / "o.wav", 1).string());
  // The note's own path is not used when its session has clips: parts is 3 and part 0 is the
  // session's first clip.
  note("n", "s", "ignored.wav");

  json first = get("n");
  EXPECT_EQ(first["part"], 0);
  EXPECT_EQ(first["parts"], 3);
  EXPECT_EQ(first["mime_type"], "audio/wav");
  EXPECT_EQ(first["note_id"], "n");
  std::ifstream in(audio / "s-0.wav", std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(in)), {});
  // Base64 writes four characters for every three bytes begun: 10 bytes would give (10 + 2) / 3 =
  // 4 groups, so 16 characters.
  EXPECT_EQ(first["base64"].get<std::string>().size(), (wav.size() + 2) / 3 * 4);
  // Five characters carry 30 bits, all within the four letters "RIFF". The sixth would already mix
  // in the file size that follows them.
  EXPECT_EQ(first["base64"].get<std::string>().substr(0, 5), "UklGR");  // "RIFF"...

  // Parts 1 and 2 differ in padding: two bytes need one "=", three bytes need none.
  EXPECT_EQ(get("n", 1)["base64"], "QkI=");
  EXPECT_EQ(text_of("vorda_get_audio", {{"id", "n"}, {"part", 2}}),
            "{\n  \"base64\": \"Q0ND\",\n  \"mime_type\": \"audio/wav\",\n  \"note_id\": \"n\",\n  \"part\": 2,\n"
            "  \"parts\": 3\n}");
  // Parts count from 0, so 3 is the first number past the end. The error carries the count, so a
  // caller can pick a part that exists.
  EXPECT_EQ(get("n", 3, true), (json{{"error", "audio part not found"}, {"parts", 3}}));

  note("silent", "no-clips", "");
  EXPECT_EQ(get("silent", 0, true), (json{{"error", "audio part not found"}, {"parts", 0}}));
}

TEST_F(AudioToolTest, ANoteWithoutSessionHasItsOneAudioPath) {
  access("on");
  // A session id of one space counts as no session, and a path of spaces as no audio, so there are
  // 0 parts.
  note("blank", " ", "  ");
  EXPECT_EQ(get("blank", 0, true), (json{{"error", "audio part not found"}, {"parts", 0}}));
  note("one", "", file(audio / "x.wav", 1).string());
  json a = get("one");
  EXPECT_EQ(a, (json{{"base64", "QQ=="}, {"mime_type", "audio/wav"}, {"note_id", "one"}, {"part", 0}, {"parts", 1}}));
}

TEST_F(AudioToolTest, PathsLeadingOutOfTheAudioFolderAreRefused) {
  access("on");
  fs::path outside = file(folder / "secret.wav", 4);
  // Three links: one inside the folder to a file outside it, one to the parent folder, and one
  // that stays inside. Only the last may be read, so the target decides and not the link's own
  // place.
  fs::create_symlink(outside, audio / "link.wav");
  fs::create_directory_symlink(folder, audio / "up");
  file(audio / "nested" / "in.wav", 2);
  fs::create_symlink(audio / "nested" / "in.wav", audio / "inner-link.wav");

  // A path is judged by where it leads once links and ".." are followed. "audio2" shows that
  // comparing the start of the text is not enough. A missing file and a relative path get the same
  // answer as one outside. "QUE=" is two 'A' bytes.
  struct Case {
    std::string path;
    json want;  // the error text, or the part's Base64
  } cases[] = {
      {(audio / "link.wav").string(), kOutside},
      {(audio / "up" / "secret.wav").string(), kOutside},
      {(audio / ".." / "secret.wav").string(), kOutside},
      {file(folder / "audio2" / "x.wav", 1).string(), kOutside},  // a sibling whose name starts with "audio"
      {(audio / "missing.wav").string(), kOutside},
      {"relative.wav", kOutside},
      {(audio / "nested" / ".." / "nested" / "in.wav").string(), "QUE="},
      {(audio / "inner-link.wav").string(), "QUE="},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string id = "n" + std::to_string(i++);
    note(id, "", c.path);
    json a = get(id, std::nullopt, c.want != "QUE=");
    if (c.want == "QUE=")
      EXPECT_EQ(a["base64"], c.want) << c.path;
    else
      EXPECT_EQ(a, (json{{"error", c.want}})) << c.path;
  }
}

TEST_F(AudioToolTest, SizeLimitAndReadFailures) {
  access("on");
  // 2 MB here means 2 * 1024 * 1024 = 2,097,152 bytes, which is still allowed; one byte more is
  // refused.
  note("exact", "", file(audio / "exact.wav", 2097152).string());
  note("over", "", file(audio / "over.wav", 2097153).string());
  // The audio folder itself is not outside the store, so this path passes that check and fails at
  // the read instead.
  note("folder", "", audio.string());
  json a = get("exact");
  // (2,097,152 + 2) / 3 is 699,051 whole groups, and four characters each make 2,796,204.
  EXPECT_EQ(a["base64"].get<std::string>().size(), 2796204u);
  EXPECT_EQ(get("over", 0, true), (json{{"error", "audio part exceeds the 2 MB agent limit"}}));
  EXPECT_EQ(get("folder", 0, true), (json{{"error", "audio read failed: Is a directory"}}));

  // Losing the whole folder is told apart from a bad path: the message says the store is
  // unavailable, not that the path is outside.
  fs::remove_all(audio);
  EXPECT_EQ(get("exact", 0, true), (json{{"error", "audio store unavailable: No such file or directory"}}));
}

TEST_F(AudioToolTest, ArgumentsAreReadFirst) {
  // Access was not turned on in this test, yet the error is about the parameters: they are read
  // before the setting is looked at. A negative part is refused at the same step.
  EXPECT_EQ(call("vorda_get_audio", {{"part", 0}}),
            json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: missing field `id`"})"));
  EXPECT_EQ(call("vorda_get_audio", {{"id", "n"}, {"part", -1}})["code"], -32602);
}

}  // namespace
}  // namespace vorda::mcp
