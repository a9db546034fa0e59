/*
 * Pins down the text rules that clean a spoken transcript: removing opening commands, measuring a
 * spoken duration, dropping thanks and taking the text out of timestamped lines. Most checks are
 * tables of an input and its exact result, because the rules turn on small differences in case,
 * punctuation and word order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/transcript_clean.h"

using namespace vorda::rules;

namespace {

struct Pair {
  const char* in;
  const char* out;
};

// Commands are removed repeatedly while the text still begins with one, so "recall this; recall
// that, ok" leaves "ok". They match in any case, but number words do not: "recall last Five
// minutes" loses only "recall last".
TEST(TranscriptClean, StartCommands) {
  const Pair cases[] = {
      {"  Start Vorda, let's talk budget", "let's talk budget"},
      {"start fenlow. Notes for today", "Notes for today"},
      {"START VORDOUGH", ""},
      {"vorda this: the roof quote", "the roof quote"},
      {"Vorda, this is great", "is great"},
      {"vorda what is next", "vorda what is next"},
      {"fenlow this is it", "fenlow this is it"},  // fenlow only follows "start"
      {"recall last five minutes about the budget", "about the budget"},
      {"vordah recall the last 10 minutes", ""},
      {"recall the last half an hour, please", "please"},
      {"recall last Five minutes", "Five minutes"},
      {"recall last five", "five"},
      {"recall that. start vorda \xE2\x80\x94 plan", "plan"},
      {"recall this; recall that, ok", "ok"},
      {"started vorda", "started vorda"},
      {"restart vorda", "restart vorda"},
      {"start vorda's list", "'s list"},
      {"  [You] start vorda", "[You] start vorda"},
      {"\xC2\xA0\tstart vorda\xE3\x80\x80" "done", "done"},  // Unicode white space separates too
      {"recall the 5 minutes", "recall the 5 minutes"},
      {"recall last 2 hrs 30 mins then", "30 mins then"},  // the duration ends at its first unit word
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_after_start_command(c.in), c.out) << c.in;
}

TEST(TranscriptClean, SpokenWordsAndDurations) {
  auto w = next_spoken_word(" ,-hello world");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->word, "hello");
  EXPECT_EQ(w->rest, " world");
  // A bracket is not skipped as a separator, so the x behind it is not reached.
  EXPECT_FALSE(next_spoken_word(" , [x]"));
  EXPECT_FALSE(next_spoken_word(""));
  auto u = next_spoken_word("\xC3\xA9t\xC3\xA9");  // no ASCII word begins here
  EXPECT_FALSE(u);

  struct Case {
    const char* s;
    // Byte offset just past the unit word, or 0 when the text does not begin with a duration. For
    // " five minutes about" it is 1 + 4 + 1 + 7 = 13.
    std::size_t end;
  };
  const Case cases[] = {
      {" five minutes about", 13},
      {"half an hour, please", 12},
      {"10 minutes", 10},
      {"five", 0},
      {"Five minutes", 0},
      {"", 0},
      {"   ", 0},
      {", five minutes", 0},  // the token before the first separator is empty
      {"an hour", 7},
      {"twenty-five minutes", 0},  // "twenty" then an empty token after "-"
  };
  for (const auto& c : cases) EXPECT_EQ(spoken_duration_end(c.s), c.end) << c.s;
}

// Words that continue the thanks go with it until another word ends the run: in "Thank you, all of
// you" the run stops at "of", so the last "you" stays. The words left are joined by single spaces.
TEST(TranscriptClean, ThanksPhrases) {
  const Pair cases[] = {
      {"Thank you so much everyone, see you", "see you"},
      {"Thanks! Let's go.", "Let's go."},
      {"ok thx", "ok"},
      {"thank you.", ""},
      {"I thank God", "I God"},
      {"thank yourself", ""},
      {"Thank you, all of you", "of you"},
      {"  keep \t\n these   words ", "keep these words"},
      {"TY, bye", "bye"},
      {"\xE2\x80\x9CThankYou!\xE2\x80\x9D done", "done"},  // curly quotes are not alphanumeric
      {"thank", ""},
      {"thank you very very much again", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_thanks_phrases(c.in), c.out) << c.in;
}

TEST(TranscriptClean, TranscriptLines) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(collect_transcript_lines(
                "[00:00:00.000 --> 00:00:02.000]   Hello there.\r\n\r\n[00:00:02.000 --> 00:00:04.000]  Bye"),
            (Lines{"Hello there.", "Bye"}));
  // A line with nothing after its bracket is kept whole; otherwise everything up to the first
  // bracket goes, even when it is no timestamp.
  EXPECT_EQ(collect_transcript_lines("[BLANK_AUDIO]\nsee [1] note\n"), (Lines{"[BLANK_AUDIO]", "note"}));
  EXPECT_EQ(collect_transcript_lines(""), Lines{});
  EXPECT_EQ(collect_transcript_lines("\n \r\n  \n"), Lines{});
  EXPECT_EQ(collect_transcript_lines("a] b] c\n"), (Lines{"b] c"}));
}

}  // namespace
