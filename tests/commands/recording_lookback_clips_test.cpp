// The hear log and the lookback microphone's held audio folded into a session.
//
// The ring of held audio lives as long as the process. The first test below is the only one
// in this program that fills it by hand (the microphone test of recording_lookback_test.cpp,
// registered after it, only adds to it), so it finds the ring empty whether the tests run one
// per process or all in one.
#include <chrono>

#include "audio/lookback.h"
#include "commands/recording_fixture.h"
#include "util/time.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using LookbackCommands = RecordingCommandTest;
using nlohmann::json;

// Fills the process's ring up to `total` samples.
void hold_samples(std::size_t total) {
  auto ring = audio::lookback_ring();
  const std::size_t now = ring->ring.size();
  ASSERT_LE(now, total);
  audio::push_lookback_samples(*ring, std::vector<float>(total - now, 0.25f));
  ASSERT_EQ(ring->ring.size(), total);
}

std::int64_t secs_between(const std::string& a, const std::string& b) {
  auto ta = timefmt::parse_rfc3339(a);
  auto tb = timefmt::parse_rfc3339(b);
  EXPECT_TRUE(ta && tb) << a << " " << b;
  if (!ta || !tb) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*tb - *ta).count();
}

TEST_F(LookbackCommands, HeldAudioBecomesTenSecondClipsOfTheSession) {
  ASSERT_EQ(audio::lookback_ring()->ring.size(), 0u) << "another test filled the lookback ring first";
  const std::string id = ok("start_live_session")["id"];
  sql("INSERT INTO hear_log(id, created_at, text) VALUES ('old', ?, 'older words')",
      timefmt::rfc3339(timefmt::now() - std::chrono::seconds(20)));
  EXPECT_TRUE(ok("append_hear_log", {{"text", "  first words "}}).is_null());
  EXPECT_TRUE(ok("append_hear_log", {{"text", "   "}}).is_null());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM hear_log"), 2);

  // Under 4,000 samples: no clip, but the heard text and the folder are there.
  hold_samples(3'999);
  json r = ok("ingest_lookback", {{"sessionId", id}, {"secs", 25}});
  EXPECT_EQ(r["chunks"], 0);
  EXPECT_EQ(r["duration_secs"], 0);
  EXPECT_DOUBLE_EQ(r["held_secs"].get<double>(), 3'999 / 16'000.0);
  EXPECT_NEAR(r["hear_secs"].get<double>(), 20, 1);
  EXPECT_EQ(text_of("SELECT windows_transcript FROM sessions WHERE id = ?", id), "older words first words");
  EXPECT_EQ(text_of("SELECT live_transcript FROM sessions WHERE id = ?", id), "");  // a whisper session
  EXPECT_TRUE(fs::is_directory(audio_dir / id));
  EXPECT_EQ(pipeline->touch_count(), 2);  // the start and the ingest

  struct Case {
    std::size_t held;                    // samples in the ring
    std::vector<std::size_t> samples;    // of the clips taken with secs 25
    std::vector<std::int64_t> durations;
  };
  std::int64_t rows = 0;
  std::int64_t total = 0;
  for (const Case& c : {Case{164'800, {160'000}, {10}}, Case{169'600, {160'000, 9'600}, {10, 1}},
                        Case{480'000, {160'000, 160'000, 80'000}, {10, 10, 5}}}) {
    hold_samples(c.held);
    const std::string before = timefmt::now_rfc3339();
    r = ok("ingest_lookback", {{"sessionId", id}, {"secs", 25}});
    const std::string after = timefmt::now_rfc3339();
    std::int64_t sum = 0;
    for (auto d : c.durations) sum += d;
    EXPECT_EQ(r["chunks"], c.durations.size()) << c.held;
    EXPECT_EQ(r["duration_secs"], sum) << c.held;
    EXPECT_DOUBLE_EQ(r["held_secs"].get<double>(), static_cast<double>(c.held) / 16'000);

    // This ingest's clips: numbered from 0, kind "lookback", lying back to back until now.
    const auto clip_rows = db->run([&](store::Conn& conn) -> Result<std::vector<std::vector<std::string>>> {
      return conn.query_all(
          "SELECT seq, audio_path, created_at, system_audio_path, kind, status FROM chunks "
          "ORDER BY rowid LIMIT -1 OFFSET ?",
          [](const store::Row& row) {
            return std::vector<std::string>{std::to_string(row.int64(0)), row.text(1), row.text(2), row.text(3),
                                            row.text(4), row.text(5)};
          },
          rows);
    });
    ASSERT_TRUE(clip_rows.ok()) << clip_rows.error();
    ASSERT_EQ(clip_rows->size(), c.durations.size());
    std::int64_t back = sum;
    for (std::size_t j = 0; j < c.durations.size(); ++j) {
      const auto& row = (*clip_rows)[j];
      EXPECT_EQ(row[0], std::to_string(j));
      EXPECT_EQ(fs::path(row[1]).parent_path(), audio_dir / id);
      EXPECT_EQ(fs::path(row[1]).filename().string().rfind(fmt::format("chunk-{:06}-", j), 0), 0u) << row[1];
      EXPECT_EQ(fs::file_size(row[1]), 44u + 2u * c.samples[j]);
      EXPECT_EQ(row[3], "");
      EXPECT_EQ(row[4], "lookback");
      EXPECT_EQ(row[5], "pending");
      // Stamped `back` seconds before a moment inside the call.
      EXPECT_LE(secs_between(row[2], before), back * 1000 + 1) << j;
      EXPECT_GE(secs_between(row[2], after), back * 1000 - 1) << j;
      back -= c.durations[j];
    }
    rows += static_cast<std::int64_t>(c.durations.size());
    total += sum;
  }
  EXPECT_EQ(ok("get_session", {{"id", id}})["duration_secs"], total);

  // 0 asks for one second; the heard text of that last second is none.
  r = ok("ingest_lookback", {{"sessionId", id}, {"secs", 0}});
  EXPECT_EQ(r["chunks"], 1);
  EXPECT_EQ(r["duration_secs"], 1);
  EXPECT_DOUBLE_EQ(r["held_secs"].get<double>(), 30.0);
  EXPECT_EQ(r["hear_secs"], 0.0);

  EXPECT_EQ(fails("ingest_lookback", {{"sessionId", id}, {"secs", -1}}).rfind("invalid args `secs`", 0), 0u);
  EXPECT_EQ(fails("ingest_lookback", {{"sessionId", id}, {"secs", 4294967296LL}}).rfind("invalid args `secs`", 0), 0u);
}

TEST_F(LookbackCommands, SeedingTakesOnlyTheHeardTextOfTheWindow) {
  const std::string id = ended_session();
  sql("INSERT INTO hear_log(id, created_at, text) VALUES ('a', ?, 'long ago'), ('b', ?, 'lately')",
      timefmt::rfc3339(timefmt::now() - std::chrono::seconds(600)),
      timefmt::rfc3339(timefmt::now() - std::chrono::seconds(30)));
  const json r = ok("seed_hear_lookback", {{"sessionId", id}, {"secs", 60}});
  EXPECT_EQ(r["chunks"], 0);
  EXPECT_EQ(r["duration_secs"], 0);
  EXPECT_EQ(r["held_secs"], 0.0);
  EXPECT_NEAR(r["hear_secs"].get<double>(), 30, 1);
  EXPECT_EQ(text_of("SELECT windows_transcript FROM sessions WHERE id = ?", id), "lately");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(invoke("seed_hear_lookback", {{"sessionId", id}, {"secs", 1}}).json,
            R"({"chunks":0,"duration_secs":0,"held_secs":0.0,"hear_secs":0.0})");
}

}  // namespace
}  // namespace vorda::testing
