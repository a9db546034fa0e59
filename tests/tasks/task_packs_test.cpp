// Task packs from model replies and the catch-up questions of thin agent tasks, against a
// real database.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tasks/catchup.h"
#include "tasks/store_fixture.h"
#include "tasks/task_packs.h"
#include "tasks/work_orders.h"

namespace {

using namespace vorda;
using namespace vorda::testing::taskstore_fixture;
using records::ChoiceQuestion;

// Fixture with one note of two tasks. The first already holds a focus, a freedom text and a step,
// so a test can tell a value taken from the reply from one that was merely kept. The second shows
// that enriching one task leaves its neighbour alone.
class TaskPacks : public StoreTest {
 protected:
  // The base set-up runs first because add_note writes through the database. One test also calls
  // this by hand between its cases, so it has to work more than once within a single test.
  void SetUp() override {
    StoreTest::SetUp();
    ActionItem target = task_item("Tidy the export code", "agent");
    target.pack_focus = "Stored focus";
    target.pack_freedom = "Stored freedom";
    target.pack_do = {"Stored step"};
    add_note({.id = "n1", .title = "Cleanup", .items = {target, task_item("Other")}});
  }
};

// Strings are trimmed, and numbers, nulls, objects and blank strings are skipped without using up
// the limit. The array holds seven usable strings, so with a limit of 6 the letters a to f are
// kept and "g" is cut off.
TEST_F(TaskPacks, StringItemsKeepTheFirstNonBlankStrings) {
  auto j = nlohmann::json::parse(R"([" a ", 1, "", null, "b", " ", "c", {"x":1}, "d", "e", "f", "g"])");
  EXPECT_EQ(tasks::string_items(j, 6), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  // A JSON value that is not an array gives an empty list, even when it is itself a usable string.
  EXPECT_TRUE(tasks::string_items(nlohmann::json("text"), 6).empty());
}

// Each case runs one reply through enrich_task_pack and compares the stored item, the returned
// work order and its prompt. A field that the chosen object does not supply keeps its stored
// value.
TEST_F(TaskPacks, ReadsTheLastUsableObjectOfTheReply) {
  struct Case {
    const char* name;
    const char* reply;
    std::string focus;
    std::string freedom;
    std::vector<std::string> steps;
  };
  // An object is chosen first and read second. {"other":1} is passed over because it has no pack
  // key, and {"focus": "bad",} because its trailing comma is not valid JSON. Objects are not
  // merged: the earlier "steps" are lost once {"focus":"Last"} is chosen. Within the object, a key
  // that is present shuts out its fallback even with an unusable value, so the focus 5 hides
  // "done_when", while "constraints" still fills in for the absent "freedom".
  const Case cases[] = {
      {"keys then keyless object",
       R"(Here: {"focus":" F1 ","freedom":"no DB","do":["a","b"]} and {"other":1})", "F1", "no DB", {"a", "b"}},
      {"only the last object counts", R"({"steps":["s"]} {"focus":"Last"})", "Last", "Stored freedom",
       {"Stored step"}},
      {"a number focus hides done_when", R"({"focus":5,"done_when":"D","constraints":" C "})", "Stored focus", "C",
       {"Stored step"}},
      {"fallback keys", R"({"done_when":"D","constraints":"C","steps":["x"]})", "D", "C", {"x"}},
      {"eight steps two blank", R"({"do":["1","","2"," ","3","4","5","6"]})", "Stored focus", "Stored freedom",
       {"1", "2", "3", "4", "5", "6"}},
      {"broken last object", R"({"focus":"Good"} {"focus": "bad",})", "Good", "Stored freedom", {"Stored step"}},
      {"nested candidate", R"({"pack":{"focus":"Inner"}})", "Inner", "Stored freedom", {"Stored step"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Enriching writes to the note, so each case needs a fresh one. Without this the third case
    // would find the focus "Last" left by the second instead of "Stored focus".
    sql("DELETE FROM notes");
    SetUp();
    auto w = tasks::enrich_task_pack(*db, "n1", "Tidy the export code", std::string(c.reply));
    ASSERT_TRUE(w.ok()) << w.error();
    auto stored = stored_items("n1");
    EXPECT_EQ(stored[0].pack_focus, c.focus);
    EXPECT_EQ(stored[0].pack_freedom, c.freedom);
    EXPECT_EQ(stored[0].pack_do, c.steps);
    EXPECT_EQ(stored[0].pack, w->prompt);  // redrafted with what was stored
    // The closing blank line ties the match to the whole focus; a longer text that merely starts
    // with the expected one would not match.
    EXPECT_NE(w->prompt.find("Done when: " + c.focus + "\n\n"), std::string::npos) << w->prompt;
    EXPECT_NE(w->prompt.find("Do:\n1. " + c.steps[0] + "\n"), std::string::npos) << w->prompt;
    EXPECT_EQ(w->focus, c.focus);
    EXPECT_EQ(stored[1], task_item("Other"));
  }
}

// Two inputs with the same outcome: no reply at all, and a reply with nothing to use. In the
// second, {"a":1} has no pack key, the next object has a null focus and a string where the list of
// steps belongs, and the last brace never closes.
TEST_F(TaskPacks, UnusableOrNoReplyOnlyRedrafts) {
  for (std::optional<std::string> reply :
       {std::optional<std::string>{}, std::optional<std::string>{R"({"a":1} {"focus":null,"do":"x"} no json {)"}}) {
    auto w = tasks::enrich_task_pack(*db, "n1", "Tidy the export code", reply);
    ASSERT_TRUE(w.ok()) << w.error();
    auto stored = stored_items("n1");
    EXPECT_EQ(stored[0].pack_focus, "Stored focus");
    EXPECT_EQ(stored[0].pack_do, std::vector<std::string>{"Stored step"});
    EXPECT_EQ(stored[0].pack, w->prompt);
    EXPECT_NE(w->prompt.find("Done when: Stored focus\n\n"), std::string::npos);
  }
  // A task the note does not hold: nothing stored, a work order all the same.
  const std::string before = stored_json("n1");
  auto w = tasks::enrich_task_pack(*db, "n1", "Not a task here", std::string(R"({"focus":"F"})"));
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(stored_json("n1"), before);
  // A blank task is an error, unlike the unmatched one above, even though the note exists and the
  // reply is usable.
  auto blank = tasks::enrich_task_pack(*db, "n1", "  ", std::string(R"({"focus":"F"})"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Pick a task first.");
}

// ---- catch-up questions ----

std::string questions_reply(int n, bool with_bad = false) {
  // The prose before the brace means the object has to be found inside the reply; the text as a
  // whole is not JSON.
  std::string q = R"(Sure. {"questions":[)";
  // Three entries that must not count: a numeric "prompt", which hides the usable "question"
  // beside it, a bare string, and a blank prompt. The piece ends in a comma, so n has to be at
  // least 1 for the list to stay valid JSON.
  if (with_bad) q += R"({"prompt": 7, "question": "hidden"}, "text", {"prompt": "  "},)";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) q += ",";
    // Odd entries use "prompt" and carry no choices; even ones use the fallback key "question"
    // with padded text. Their choices hold seven usable strings among a blank and a number, one
    // more than the six that are kept.
    q += i % 2 ? R"({"prompt":"Q)" + std::to_string(i) + R"("})"
               : R"({"question":" Q)" + std::to_string(i) + R"( ","choices":["a"," ","b",1,"c","d","e","f","g"]})";
  }
  return q + "]}";
}

std::vector<std::string> prompts(const std::vector<ChoiceQuestion>& qs) {
  std::vector<std::string> out;
  for (const auto& q : qs) out.push_back(q.prompt);
  return out;
}

TEST(CatchupParse, ModelQuestionsNeedThreeAndTakeFive) {
  EXPECT_TRUE(tasks::parse_model_questions(questions_reply(2)).empty());
  // The three bad entries come first, yet Q1 to Q5 are returned: skipped entries do not count
  // towards the limit of five.
  auto seven = tasks::parse_model_questions(questions_reply(7, true));
  EXPECT_EQ(prompts(seven), (std::vector<std::string>{"Q1", "Q2", "Q3", "Q4", "Q5"}));
  EXPECT_TRUE(seven[0].choices.empty());
  EXPECT_EQ(seven[1].choices, (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  // The last object with three usable questions wins; a later one with two does not.
  auto later = tasks::parse_model_questions(questions_reply(3) + " then " + questions_reply(2));
  EXPECT_EQ(prompts(later), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
  EXPECT_TRUE(tasks::parse_model_questions("no json at all").empty());
  EXPECT_TRUE(tasks::parse_model_questions(R"({"questions":"no"})").empty());
}

// These questions need no model reply. The task text is placed into the first question, and words
// in the task or the project name change the suggested choices and, for scheduling tasks, the
// fourth question as well.
TEST(CatchupParse, FixedQuestionsFollowTheTaskAndProjectWords) {
  tasks::NoteContext plain;
  auto q = tasks::heuristic_catchup_questions("Build the thing", plain);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[0].prompt, "What should we actually build for: Build the thing?");
  EXPECT_EQ(q[0].choices[0], "A new screen or column");
  EXPECT_EQ(q[1].prompt, "Who is this for?");
  EXPECT_EQ(q[2].prompt, "What's already done vs still missing?");
  EXPECT_EQ(q[3].prompt, "What's the next concrete step?");
  EXPECT_EQ(q[4].prompt, "Anything else Cursor needs to know?");
  EXPECT_TRUE(q[4].choices.empty());

  // "Already" is the only place where the letters of "ready" occur in this task, and it still gets
  // the Ready to Schedule choices. The context is the plain one, so the task's words suffice
  // without a project name.
  auto already = tasks::heuristic_catchup_questions("Check what is Already there", plain);
  EXPECT_EQ(already[0].choices[0], "A Ready to Schedule column in KelpWise");
  EXPECT_EQ(already[3].prompt, "When a job has no date, what should happen?");
  EXPECT_EQ(already[3].choices[0], "Put it in Ready to Schedule");

  // The project name is written as two words and still changes the first choice. When the task
  // also speaks of scheduling, the scheduling choice takes precedence over the general new screen.
  tasks::NoteContext service;
  service.project_name = "Kelp Wise rollout";
  EXPECT_EQ(tasks::heuristic_catchup_questions("Build the thing", service)[0].choices[0], "A new screen in KelpWise");
  EXPECT_EQ(tasks::heuristic_catchup_questions("Schedule the thing", service)[0].choices[0],
            "A Ready to Schedule column in KelpWise");
}

// The four tasks share the opening "Figure out", which marks a text as thin by itself. That leaves
// the kind and the stored brief as the things that decide whether questions are asked.
class Catchup : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ActionItem briefed = task_item("Figure out the billing page", "agent");
    briefed.brief = {{"Who?", "Office"}};
    add_note({.id = "n1",
              .title = "Planning",
              .items = {task_item("Figure out the pricing page", "agent"), task_item("Figure out the hiring plan", "human"),
                        task_item("Figure out the office lease", "decision"), briefed}});
  }
};

TEST_F(Catchup, OnlyThinAgentTasksWithoutABriefGetQuestions) {
  // The padded task text still finds its item, and the question quotes it trimmed. Without a reply
  // the five fixed questions are used.
  auto thin = tasks::build_catchup_questions(*db, "n1", " Figure out the pricing page ", std::nullopt);
  ASSERT_TRUE(thin.ok()) << thin.error();
  EXPECT_TRUE(thin->thin);
  EXPECT_EQ(thin->questions.size(), 5u);
  EXPECT_EQ(thin->questions[0].prompt, "What should we actually build for: Figure out the pricing page?");

  // The reply has four usable questions, so the empty result comes from the kind of the task and
  // not from the reply.
  for (const char* task : {"Figure out the hiring plan", "Figure out the office lease"}) {
    auto r = tasks::build_catchup_questions(*db, "n1", task, questions_reply(4));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, records::CatchupPrompt{}) << task;
  }
  auto briefed = tasks::build_catchup_questions(*db, "n1", "Figure out the billing page", questions_reply(4));
  ASSERT_TRUE(briefed.ok());
  EXPECT_FALSE(briefed->thin);
  EXPECT_TRUE(briefed->questions.empty());
  EXPECT_EQ(briefed->saved, (std::vector<records::CatchupAnswer>{{"Who?", "Office"}}));
}

TEST_F(Catchup, ModelQuestionsWhenTheReplyHasThree) {
  // Two questions are below the minimum of three, so the whole set is replaced by the fixed one
  // rather than topped up; index 1 would otherwise read "Q2".
  auto two = tasks::build_catchup_questions(*db, "n1", "Figure out the pricing page", questions_reply(2));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->questions[1].prompt, "Who is this for?");
  auto seven = tasks::build_catchup_questions(*db, "n1", "Figure out the pricing page", questions_reply(7));
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(prompts(seven->questions), (std::vector<std::string>{"Q1", "Q2", "Q3", "Q4", "Q5"}));
}

TEST_F(Catchup, ErrorsOfBuildAndApply) {
  // Both the task and the note are bad here. Getting the task's message shows that the task text
  // is checked before the note is looked up.
  auto blank = tasks::build_catchup_questions(*db, "missing", " ", std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "Pick a task first.");
  auto missing = tasks::build_catchup_questions(*db, "missing", "Task", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Note not found.");

  const std::string before = stored_json("n1");
  // Blank answers do not count, so a list made up of them is refused just as an empty form would
  // be.
  auto none = tasks::apply_catchup_answers(*db, "n1", "Figure out the pricing page", {{"Q", "  "}, {"R", ""}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Answer at least one question first.");
  auto blank_task = tasks::apply_catchup_answers(*db, "n1", " ", {{"Q", "A"}});
  ASSERT_FALSE(blank_task.ok());
  EXPECT_EQ(blank_task.error(), "Pick a task first.");
  // The answers of a task the note does not hold are refused, not dropped silently.
  auto unknown = tasks::apply_catchup_answers(*db, "n1", "Not Here", {{"Q", "A"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "no action matching 'Not Here' in note n1");
  auto gone = tasks::apply_catchup_answers(*db, "gone", "Task", {{"Q", "A"}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "note not found: Query returned no rows");
  // One comparison after the refusals covers them together: none may have left a partial brief on
  // the note.
  EXPECT_EQ(stored_json("n1"), before);
}

// Question and answer are trimmed before they are stored, and pairs with a blank answer are
// dropped, so three pairs leave one. The returned work order already reflects the new brief.
TEST_F(Catchup, AnswersBecomeTheBriefAndEndTheQuestions) {
  auto w = tasks::apply_catchup_answers(*db, "n1", "Figure out the pricing page",
                                        {{" Who is this for? ", " Customers "}, {"When?", " "}, {"", ""}});
  ASSERT_TRUE(w.ok()) << w.error();
  const std::vector<records::CatchupAnswer> brief{{"Who is this for?", "Customers"}};
  EXPECT_EQ(stored_items("n1")[0].brief, brief);
  EXPECT_EQ(w->brief, brief);
  EXPECT_FALSE(w->thin);
  EXPECT_NE(w->prompt.find("Clarified:\n- Who is this for?: Customers\n\n"), std::string::npos) << w->prompt;
  EXPECT_EQ(stored_items("n1")[0].pack, w->prompt);

  // Five usable model questions are offered, but the stored brief ends the asking; the answers
  // come back in saved instead.
  auto after = tasks::build_catchup_questions(*db, "n1", "Figure out the pricing page", questions_reply(5));
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->thin);
  EXPECT_TRUE(after->questions.empty());
  EXPECT_EQ(after->saved, brief);
}

}  // namespace
