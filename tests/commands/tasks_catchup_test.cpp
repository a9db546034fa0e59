// task_catchup_questions: the model asked first through the catch-up prompt, its answer or
// none handed to the question builder.
#include "notes_fixture.h"
#include "taskstore/action_edits.h"

namespace {

using namespace vorda::testing::notecmds;

// Checks where the catch-up questions for a task come from. A stored brief settles the matter and
// gives none; otherwise the model is asked, and if it is unavailable or fails, built-in questions
// take its place without an error. The tests share one note with a single agent task and steer the
// model through the fixture's think object, whose recorded requests show whether it was called.
class Catchup : public NoteCommandsTest {
 protected:
  void SetUp() override {
    NoteCommandsTest::SetUp();
    vorda::records::ActionItem a;
    a.text = "Build the dashboard";
    a.kind = "agent";
    ASSERT_TRUE(vorda::store::upsert_ready_note(*db, "n", "", "2026-01-01T00:00:00+00:00", "Planning", "Work", "s",
                                                "we talked about things", {a}, {}, {}, 50)
                    .ok());
  }
  json ask() { return success("task_catchup_questions", {{"id", "n"}, {"actionText", "Build the dashboard"}}); }
};

// The second question has no choices and must still be kept among the three.
constexpr const char* kModelQuestions =
    R"({"questions":[{"prompt":"Which data?","choices":["Sales","Ops"]},{"prompt":"Who reads it?","choices":[]},)"
    R"({"prompt":"Where does it live?","choices":["Web","App"]}]})";

TEST_F(Catchup, TheModelsQuestionsWhenItAnswers) {
  think.answer(kModelQuestions);
  json p = ask();
  EXPECT_EQ(p["thin"], true);
  ASSERT_EQ(p["questions"].size(), 3u);
  EXPECT_EQ(p["questions"][0]["prompt"], "Which data?");
  auto bodies = think.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["nPredict"], 400);
  const std::string prompt = bodies[0]["prompt"];
  EXPECT_NE(prompt.find("You help the user catch a vorda task up before they paste a prompt into another AI."),
            std::string::npos);
  EXPECT_NE(prompt.find("TASK: Build the dashboard\n"), std::string::npos);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(Catchup, WithoutAnEngineTheQuestionsAreBuiltWithoutTheModel) {
  vorda::engines::set_think_jobs(vorda::engines::default_think_jobs(), /*damaged=*/true);
  json p = ask();
  EXPECT_EQ(p["thin"], true);
  EXPECT_GE(p["questions"].size(), 3u);
  EXPECT_EQ(p["questions"][0]["prompt"], "What should we actually build for: Build the dashboard?");
  // With the engine marked damaged, no request goes out at all.
  EXPECT_TRUE(think.bodies().empty());

  // A failing model is no failure either.
  vorda::engines::set_think_jobs(vorda::engines::default_think_jobs());
  think.fail();
  EXPECT_EQ(ask()["questions"][0]["prompt"], "What should we actually build for: Build the dashboard?");
  // The damaged run sent nothing, so this one request is the failing call: the model was tried
  // before the fallback.
  EXPECT_EQ(think.bodies().size(), 1u);
}

TEST_F(Catchup, AStoredBriefMeansNoQuestions) {
  ASSERT_TRUE(vorda::taskstore::save_action_brief(*db, "n", "Build the dashboard", {{"Which data?", "Sales"}}).ok());
  // An answer stands ready, so the empty question list is due to the brief and not to a silent
  // model.
  think.answer(kModelQuestions);
  json p = ask();
  EXPECT_EQ(p, json({{"thin", false}, {"questions", json::array()},
                     {"saved", {{{"question", "Which data?"}, {"answer", "Sales"}}}}}));
  // The blank text is refused although the note has a brief.
  EXPECT_EQ(failure("task_catchup_questions", {{"id", "n"}, {"actionText", "  "}}), "Pick a task first.");
}

}  // namespace
