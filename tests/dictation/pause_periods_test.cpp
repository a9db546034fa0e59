#include "dictation/pause_periods.h"

#include <gtest/gtest.h>

#include <string>

namespace vorda::dictation {
namespace {

TEST(PausePeriods, JoinsOnlyWhereTheSentenceRunsOn) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"I went to the. Store is closed", "I went to the store is closed"},        // dangling "the"
      {"When I get home. I will call you.", "When I get home I will call you."},  // "I" keeps its case
      {"Because it rained. We stayed in.", "Because it rained we stayed in."},
      {"If it works. Then ship it.", "If it works then ship it."},
      {"Also because it rained. We stayed.", "Also because it rained we stayed."},
      {"I need milk. And eggs.", "I need milk. And eggs."},  // no subordinating opener
      {"I said to. Okay fine", "I said to. Okay fine"},      // the interjection wins
      {"end of the.Next part", "end of the next part"},      // no space after the period
      {"3.5 apples", "3.5 apples"},
      {"e.g. this", "e.g. this"},
      {"Talk to the. NASA people", "Talk to the NASA people"},  // capitals inside: kept
      {"Send it to the. McKay team", "Send it to the McKay team"},
      {"Go to the.   \t Shop", "Go to the shop"},  // all white space up to the word goes
      {"Go to the. 5 shops", "Go to the. 5 shops"},  // no letter after the period
      {"When done. Fine. It works", "When done. Fine. It works"},  // "fine" is no opener, joiner or pronoun
      {"Done. Because we. They left", "Done. Because we they left"},  // the open sentence starts after "Done."
      {"", ""},
      {".", "."},
      {"the.", "the."},
  };
  for (const auto& c : cases) EXPECT_EQ(join_pause_periods(c.in), c.out) << c.in;
}

TEST(PausePeriods, StopsAfterThirtyTwoJoins) {
  std::string text = "to";
  for (int i = 0; i < 40; ++i) text += ". to";
  std::string out = join_pause_periods(text);
  std::size_t periods = 0;
  for (char c : out) periods += c == '.';
  EXPECT_EQ(periods, 8u);
  EXPECT_EQ(out.substr(0, 8), "to to to");
}

TEST(PausePeriods, OpenSentenceAndClauses) {
  EXPECT_EQ(last_open_sentence("Done. Because we", 16), "Because we");
  EXPECT_EQ(last_open_sentence("Done.", 5), "");
  EXPECT_EQ(last_open_sentence("It is 3.5 now", 13), "It is 3.5 now");  // a decimal point ends nothing
  EXPECT_EQ(last_open_sentence("Why? Because", 12), "Because");
  EXPECT_EQ(last_open_sentence("Ünïcode. Because", 16), "Because");  // positions count characters
  EXPECT_EQ(last_open_sentence("no end here", 5), "no en");

  EXPECT_TRUE(starts_dependent_clause("because it rained"));
  EXPECT_TRUE(starts_dependent_clause("Also, WHEN it rained"));
  EXPECT_FALSE(starts_dependent_clause("also it rained"));
  EXPECT_FALSE(starts_dependent_clause("it rained because"));
  EXPECT_FALSE(starts_dependent_clause(""));

  EXPECT_EQ(letter_words("it's 3rd-rate, ok"), (std::vector<std::string>{"it", "s", "rd", "rate", "ok"}));
  EXPECT_TRUE(is_dangling_word("Although"));
  EXPECT_FALSE(is_dangling_word("then"));
  EXPECT_TRUE(is_joining_word("THEN"));
  EXPECT_TRUE(is_subordinating_word("whenever"));
  EXPECT_FALSE(is_subordinating_word("and"));
}

}  // namespace
}  // namespace vorda::dictation
