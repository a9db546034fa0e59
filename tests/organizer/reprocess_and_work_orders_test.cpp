// Reprocessing a transcript and the work-order and catch-up prompts, through the fake runner.
#include <gtest/gtest.h>

#include "organizer/reprocess.h"
#include "organizer/work_order_prompts.h"
#include "organizer_support.h"

namespace {

namespace vt = vorda::testing;
using namespace vorda::organizer;
using vorda::records::MindMapNode;

// With 20 the local engine fails and calls go through to the fake runner; with 2, as in
// FirstCallFailureIsTheError, they end in an error about free RAM. A new fixture object is made
// for each test, so argv and prompts are indexed from that test's own first call.
class Reprocess : public ::testing::Test {
 protected:
  void SetUp() override { vt::failing_local_engine(20); }
  // What set_machine sets lives outside the fixture, so it is reset after each test.
  void TearDown() override { vorda::platform::set_machine(nullptr); }
  vt::FakeRunner runner;
};

// An answer without a mind map gets a single node labelled with its title. One entry in argv
// proves that no retry was made.
TEST_F(Reprocess, ReadableFirstAnswerNeedsOneCall) {
  runner.control({{"stdout", R"({"title":"Standup","summary":"Quick sync.","action_items":["Ship it"],"categories":["x"]})"}});
  auto r = reprocess_transcript(runner.engine(), "we talked", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Standup");
  EXPECT_EQ(r->summary, "Quick sync.");
  ASSERT_EQ(r->action_items.size(), 1u);
  EXPECT_EQ(r->action_items[0], vorda::records::ActionItem{.text = "Ship it"});
  EXPECT_EQ(r->mind_map, (std::vector<MindMapNode>{{"Standup", {}}}));
  auto argv = runner.argv();
  ASSERT_EQ(argv.size(), 1u);
  EXPECT_EQ(argv[0][3], "900");
  EXPECT_EQ(runner.prompts()[0]["prompt"], reprocess_prompt("we talked", true));
  EXPECT_NE(reprocess_prompt("t", true).find("\nRemove speech fillers (um, uh, like, you know) and false starts.\n"),
            std::string::npos);
}

// Two unreadable answers are still a success: the note is built from the transcript under a fixed
// title. The retry has its own prompt and a lower limit, 500 instead of 900.
TEST_F(Reprocess, UnreadableAnswersEndAsACapturedNote) {
  runner.control({{"stdout", "I cannot do that."}});
  const std::string transcript = std::string(170, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9" + std::string(20, 'b');
  auto r = reprocess_transcript(runner.engine(), transcript, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->title, "Captured note");
  // The summary is cut by characters, not bytes: 170 + 5 + 5 = 180 characters of the 195, which
  // take 185 bytes because each accented letter has two.
  EXPECT_EQ(r->summary, std::string(170, 'a') + "\u00e9\u00e9\u00e9\u00e9\u00e9" + std::string(5, 'b'));
  EXPECT_TRUE(r->action_items.empty());
  EXPECT_EQ(r->mind_map, (std::vector<MindMapNode>{{"Captured note", {}}}));
  auto argv = runner.argv();
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[1][3], "500");
  auto prompts = runner.prompts();
  EXPECT_EQ(prompts[1]["prompt"], reprocess_retry_prompt(transcript, false));
  for (const auto& p : prompts)
    EXPECT_NE(p["prompt"].get<std::string>().find("\nKeep speech fillers (um, uh, like) as spoken.\n"), std::string::npos);

  // With no words to quote, the summary falls back to a fixed sentence.
  auto empty = reprocess_transcript(runner.engine(), "", true);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->summary, "No speech in this recording.");
}

// The answer's root object becomes the only element of the list, and its label "Root" is kept
// rather than replaced by the title.
TEST_F(Reprocess, MindMapOfTheAnswerIsKept) {
  runner.control({{"stdout", R"({"title":"T","summary":"S","mind_map":{"label":"Root","children":[{"label":"A","children":[]}]}})"}});
  auto r = reprocess_transcript(runner.engine(), "words", true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->mind_map, (std::vector<MindMapNode>{{"Root", {{"A", {}}}}}));
}

// A call that fails is reported as an error; the captured note is only for calls that succeed with
// unreadable text.
TEST_F(Reprocess, FirstCallFailureIsTheError) {
  vt::failing_local_engine(2);
  auto r = reprocess_transcript(runner.engine(), "words", true);
  EXPECT_EQ(r.error(), "LLM server down and too little free RAM for CLI fallback: llm_server not initialized");
}

// The task is trimmed, a why of white space alone counts as missing, and empty lists print as
// "(none)". The two prompts word the missing why differently, so each ending is compared in full.
TEST(WorkOrderPrompts, BlankWhyNoQuotesNoOthers) {
  const std::string w = work_order_prompt("  Fix login  ", " \n ", {}, {});
  EXPECT_TRUE(w.starts_with("<|im_start|>system\n        You write a work order for one vorda task."));
  EXPECT_NE(w.find("JSON shape: {\"focus\":\"...\",\"freedom\":\"...\",\"do\":[]}\n"), std::string::npos);
  EXPECT_TRUE(w.ends_with("<|im_start|>user\nTASK: Fix login\n\nWHAT THE MEETING SAID:\n(almost nothing useful)\n\n"
                          "QUOTES:\n(none)\n\nOTHER TASKS IN THE SAME MEETING (out of scope):\n(none)\n<|im_end|>\n"
                          "<|im_start|>assistant\n"));
  // Quotes are not trimmed: the dash and its space come before the quote's own two spaces, giving
  // three in a row.
  const std::string c = catchup_prompt("Fix login", "", {"  spaced quote", "second"});
  EXPECT_TRUE(c.starts_with("<|im_start|>system\nYou help the user catch a vorda task up before they paste a prompt "
                            "into another AI.\n"));
  EXPECT_NE(c.find("JSON shape: {\"questions\":[{\"prompt\":\"...\",\"choices\":[\"...\"]}]}\n"), std::string::npos);
  EXPECT_TRUE(c.ends_with("TASK: Fix login\n\nWHAT THE MEETING SAID:\n(thin \u2014 almost nothing useful)\n\nQUOTES:\n"
                          "-   spaced quote\n- second\n<|im_end|>\n<|im_start|>assistant\n"));
}

// The answer comes back as raw text. The same canned reply passes for both calls, although its
// "focus" key is not in the shape the catch-up prompt asks for.
TEST_F(Reprocess, WorkOrdersAskTheRunnerWithTheirLimits) {
  runner.control({{"stdout", R"({"focus":"done"})"}});
  EXPECT_EQ(*draft_task_work_order(runner.engine(), "t", "said", {"q"}, {"other"}), R"({"focus":"done"})");
  EXPECT_EQ(*draft_catchup_questions(runner.engine(), "t", "said", {}), R"({"focus":"done"})");
  auto argv = runner.argv();
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0][3], "350");
  EXPECT_EQ(argv[1][3], "400");
  EXPECT_EQ(runner.prompts()[0]["prompt"], work_order_prompt("t", "said", {"q"}, {"other"}));
}

}  // namespace
