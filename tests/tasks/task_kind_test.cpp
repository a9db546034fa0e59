#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rules/task_cluster.h"
#include "rules/task_kind.h"
#include "rules/title_clarity.h"

using namespace vorda::rules;

namespace {

TEST(TaskKind, ParsesStoredKindWords) {
  EXPECT_EQ(parse_action_kind(" Decision\t"), ActionKind::Decision);
  EXPECT_EQ(parse_action_kind("AGENT"), ActionKind::Agent);
  EXPECT_EQ(parse_action_kind("\xC2\xA0human\xC2\xA0"), ActionKind::Human);
  EXPECT_EQ(parse_action_kind("urgent"), std::nullopt);
  EXPECT_EQ(parse_action_kind(""), std::nullopt);
  EXPECT_EQ(parse_action_kind("hum an"), std::nullopt);
}

TEST(TaskKind, InfersFromPhrases) {
  struct Case {
    const char* kind;
    const char* text;
    const char* extra;
    ActionKind expected;
  };
  const Case cases[] = {
      {" Decision ", "Fix the login page", "", ActionKind::Decision},  // a stored kind wins
      {"urgent", "Fix the login page", "", ActionKind::Agent},         // an unknown kind is ignored
      {"", "Call the supplier about the invoice", "", ActionKind::Human},
      {"", "Fix the login page", "", ActionKind::Agent},
      {"", "Decide between Postgres or SQLite", "", ActionKind::Decision},
      {"", "Think about it", "", ActionKind::Human},                   // nothing matches
      {"", "CALL the vendor", "", ActionKind::Human},
      {"", "Email the api owner", "", ActionKind::Agent},              // H = A = 1: agent
      {"", "rapid review", "", ActionKind::Agent},                     // "api" inside "rapid"
      {"", "Call Dana", "Fix the page", ActionKind::Agent},            // the extra text counts: H=1, A=2
      {"", "Fix the bug or rename the field", "", ActionKind::Agent},  // D = 1 < A = 4
      {"", "Choose the schema", "", ActionKind::Decision},             // D = 1 >= A = 1
      {"", "call", "", ActionKind::Human},                             // " call  " still holds "call "
      {"", "Fix it, pick", "up the parcel and deliver", ActionKind::Human},  // "pick up" spans both: H=2 > A=1
      {"", "Call call call the supplier", "fix the bug", ActionKind::Agent},  // a phrase counts once: H=2, A=2
  };
  for (const auto& c : cases) EXPECT_EQ(infer_action_kind(c.kind, c.text, c.extra), c.expected) << c.text;
}

// One note's tasks share its title: the inference that searches the title once must answer
// as the search of the whole text does, also for phrases that start in the task and end in
// the title ("pick" + "up the parcel"), at either end of a long text, and for stored kinds.
TEST(TaskKind, InferenceWithSharedExtraTextAnswersTheSame) {
  const std::vector<std::string> pieces = {
      "Pick",  "up",    "the",       "Figure out", "whether", "or",     "vs",       "Call",   "email",
      "fix",   "API",   "decide",    "pull",       "request", "go",     "with",     "schema", "on site",
      "",      "  ",    "caf\xC3\xA9", "Quote",      "from",    "figure", "out",      "bug,",   "Dana",
      "which", "one",   "update",    "the page",   "agree",   "on",     "settle",   "a",      "x"};
  const std::vector<std::string> kinds = {"", "agent", " Human ", "maybe"};
  std::mt19937 rng(11);
  auto phrase = [&](std::size_t max_words) {
    std::string t;
    const std::size_t words = rng() % (max_words + 1);
    for (std::size_t w = 0; w < words; ++w) {
      if (w > 0 || rng() % 4 == 0) t += ' ';
      t += pieces[rng() % pieces.size()];
    }
    if (rng() % 4 == 0) t += ' ';
    return t;
  };
  int differing_kinds = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string extra = phrase(round % 2 ? 3 : 12);
    const ActionKindInference inference(extra);
    for (int k = 0; k < 25; ++k) {
      const std::string task = phrase(k % 3 ? 4 : 20);
      const std::string& kind = kinds[rng() % kinds.size()];
      const ActionKind whole = infer_action_kind(kind, task, extra);
      ASSERT_EQ(inference.infer(kind, task), whole) << "task \"" << task << "\" extra \"" << extra << "\"";
      if (whole != infer_action_kind(kind, task, "")) ++differing_kinds;
    }
  }
  EXPECT_GT(differing_kinds, 100);  // the extra text often decides
  // A phrase split by the space between the two texts counts, one split by more does not.
  EXPECT_EQ(ActionKindInference("up the parcel and deliver").infer("", "Fix it, pick"), ActionKind::Human);
  EXPECT_EQ(ActionKindInference("whether to").infer("", "Fix it; figure out"), ActionKind::Decision);
  EXPECT_EQ(ActionKindInference(" whether to").infer("", "Fix it; figure out"), ActionKind::Agent);
}

TEST(TaskCluster, NormalizedTextAndEvidence) {
  EXPECT_EQ(normalize_match_text("  Budget call, 3pm!  "), "budget call 3pm");
  EXPECT_EQ(normalize_match_text("\xC3\x89tape\xE2\x80\x94Two"), "\xC3\xA9tape two");
  EXPECT_EQ(normalize_match_text("!!"), "");
  EXPECT_TRUE(same_evidence("Budget call, 3pm!", "budget call 3pm"));
  EXPECT_FALSE(same_evidence("Call at 3pm", "call at 3pm"));  // 11 bytes never decide
  EXPECT_TRUE(same_evidence("Call at 3 pm", "call at 3 pm"));  // 12 bytes
  EXPECT_FALSE(same_evidence("", ""));
}

TEST(TaskCluster, DecisionContentWords) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(decision_content_words("Decide the vendor pricing plan"), (Words{"vendor", "pricing", "plan"}));
  EXPECT_EQ(decision_content_words("Pick x or y for the Q3 target; Q3!"), (Words{"q3", "q3"}));
  EXPECT_EQ(decision_content_words("Choose caf\xC3\xA9 or th\xC3\xA9"), (Words{"caf\xC3\xA9", "th\xC3\xA9"}));
}

TEST(TitleClarity, Scores) {
  struct Case {
    const char* title;
    int score;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {"Meeting notes", 20},
      {"Untitled note", 20},
      {"Call with Dana about Q3 pricing", 95},
      {"Pricing", 30},
      {"Weekly update", 63},
      {"weekly update 2", 71},
      {"one two three four five six seven eight", 55},
      {"a b c d e f g h i j k l m", 40},
      {"Roadmap \xC3\x89lan", 87},                          // É after the first word
      {"\xC3\x89lan roadmap", 75},                          // only the first word is capitalised
      {"notes update talk chat things meeting misc x", 0},  // 55 - 84, clamped
      {"Q3", 38},
  };
  for (const auto& c : cases) EXPECT_EQ(title_clarity_score(c.title), c.score) << c.title;
}

}  // namespace
