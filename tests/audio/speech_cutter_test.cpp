// Cutting a microphone stream into utterances by voice activity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/utterance_cutter.h"

namespace {

using namespace vorda::audio;

constexpr std::size_t kRate = 16'000;

// A piece of the stream: seconds of a 440 Hz tone at an amplitude (0: silence).
struct Piece {
  double secs;
  float amplitude;
};

// The tone's phase comes from the position in the whole stream, not in the piece, so two tone
// pieces in a row join without a jump.
std::vector<float> make(const std::vector<Piece>& pieces) {
  std::vector<float> out;
  for (const auto& p : pieces) {
    const auto n = static_cast<std::size_t>(p.secs * kRate);
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(p.amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(out.size()) / kRate)));
    }
  }
  return out;
}

// Feeds the stream in slices of the given size, the last one possibly shorter, and returns the
// utterances that ended by themselves. It never flushes, so speech still under way at the end is
// not in the result.
std::vector<Utterance> cut(const std::vector<float>& stream, std::size_t piece, CutterOptions options = {}) {
  UtteranceCutter cutter(options);
  std::vector<Utterance> done;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    cutter.push(std::span<const float>(stream.data() + at, n), done);
  }
  return done;
}

TEST(UtteranceCutter, CutsByVoiceActivity) {
  struct Case {
    const char* what;
    std::vector<Piece> stream;
    std::vector<double> lengths;  // seconds of each utterance, ±40 ms
    int longest_secs = 30;
  };
  // Each length is 0.3 s of lead-in, the speech and the 0.7 s hangover. A bridged pause counts
  // too: 0.3 + 1 + 0.4 + 1 + 0.7 = 3.4. In the limit case the first cut holds the lead-in and 9.7
  // s of the 12 s; the other 2.3 s plus the hangover make 3.0, with no second lead-in.
  const std::vector<Case> cases{
      {"silence is nothing", {{5, 0}}, {}},
      {"quiet noise is nothing", {{3, 0.005f}}, {}},
      {"a click shorter than the onset is nothing", {{1, 0}, {0.03, 0.5f}, {1, 0}}, {}},
      // 0.3 s before it + 1 s of speech + the 0.7 s hangover
      {"one utterance keeps a little of what came before", {{1, 0}, {1, 0.3f}, {1, 0}}, {2.0}},
      {"a pause shorter than the hangover does not cut",
       {{1, 0}, {1, 0.3f}, {0.4, 0}, {1, 0.3f}, {1, 0}}, {3.4}},
      {"two utterances apart", {{1, 0}, {1, 0.3f}, {1.5, 0}, {0.5, 0.3f}, {1, 0}}, {2.0, 1.5}},
      {"speech longer than the limit is cut and goes on", {{0.5, 0}, {12, 0.3f}, {1, 0}}, {10.0, 3.0}, 10},
      {"a steady hum from the start is not speech", {{3, 0.02f}, {1, 0.3f}, {1, 0.02f}}, {2.0}},
  };
  for (const auto& c : cases) {
    const auto stream = make(c.stream);
    // Where the caller splits the stream must not change the cuts: the sizes run from one sample
    // to a full second, and 777 does not line up with the others.
    for (std::size_t piece : {std::size_t{1}, std::size_t{320}, std::size_t{777}, std::size_t{16000}}) {
      if (piece == 1 && stream.size() > 400'000) continue;
      CutterOptions options;
      options.longest = std::chrono::seconds(c.longest_secs);
      const auto done = cut(stream, piece, options);
      // The count is asserted first because the loop below indexes the expected lengths by
      // utterance.
      ASSERT_EQ(done.size(), c.lengths.size()) << c.what << " (pieces of " << piece << ")";
      for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(done[i].samples.size()) / kRate, c.lengths[i], 0.04)
            << c.what << " #" << i << " (pieces of " << piece << ")";
      }
    }
  }
}

TEST(UtteranceCutter, TheLimitCutIsMarkedAndFlushEndsSpeechUnderWay) {
  // No silence follows the speech, so after the cut at the limit only a flush can end what
  // remains.
  const auto stream = make({{0.5, 0}, {11, 0.3f}});
  CutterOptions options;
  options.longest = std::chrono::seconds(10);
  UtteranceCutter cutter(options);
  std::vector<Utterance> done;
  cutter.push(stream, done);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].cut_at_limit);
  // A cut at the limit does not end the speech: the cutter goes straight on and already holds the
  // samples of the next utterance.
  EXPECT_TRUE(cutter.in_speech());
  EXPECT_FALSE(cutter.current().empty());
  cutter.flush(done);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[1].cut_at_limit);
  // the 11 s of speech less the 9.7 s that filled the first cut with its 0.3 s lead-in
  EXPECT_NEAR(static_cast<double>(done[1].samples.size()) / kRate, 1.3, 0.04);
  EXPECT_FALSE(cutter.in_speech());
  // The flush ends the speech under way, but the cutter still remembers that it heard some.
  EXPECT_TRUE(cutter.heard_speech());

  UtteranceCutter quiet;
  // The second cutter appends to the same list, so the count must stay at the two utterances from
  // before.
  quiet.push(make({{2, 0}}), done);
  quiet.flush(done);
  EXPECT_EQ(done.size(), 2u) << "flushing silence adds nothing";
  EXPECT_FALSE(quiet.heard_speech());
}

TEST(UtteranceCutter, ASteadyHumThatStartsLaterStopsCountingAsSpeech) {
  // It begins as speech, but the floor rises through it: one utterance, then quiet for good.
  const auto done = cut(make({{1, 0}, {120, 0.02f}}), 16000);
  // The helper does not flush, so this utterance ended while the hum was still going on.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_GT(done[0].samples.size(), 10 * kRate);
  EXPECT_LT(done[0].samples.size(), 30 * kRate);
  // With the length below 30 s, this shows that the rising floor ended the utterance and not the
  // length limit.
  EXPECT_FALSE(done[0].cut_at_limit);
}

TEST(UtteranceCutter, NonFiniteSamplesAreTakenAsSilence) {
  // A full second of NaN: a value like this, once mixed into a running level, would stay there, so
  // it has to be replaced before any measuring.
  std::vector<float> stream(kRate, std::nanf(""));
  const auto done = cut(stream, 320);
  EXPECT_TRUE(done.empty());
}

}  // namespace
