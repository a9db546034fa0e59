// The work-order commands through the program's dispatcher on a real database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/tasks_fixture.h"

namespace {

using namespace vorda;
using namespace vorda::testing::taskcmds;

class WorkOrderCommands : public TaskCommandsTest {};

// The draft is checked on three sides: the JSON answered to the page, the pack stored with the
// task, and the events, of which there must be none.
TEST_F(WorkOrderCommands, DraftAnswersTheWorkOrderAndStoresItsPrompt) {
  add_note("n1", {task("Send the invoice", false, "", "agent")}, "Billing");
  // The action text is sent with a space at both ends, yet it must find the stored task and come
  // back trimmed.
  const std::string text = success("draft_action_prompt", R"({"id":"n1","actionText":" Send the invoice "})");
  // Keys in the work order's own order.
  EXPECT_EQ(text.substr(0, 19), R"({"title":"Billing",)");
  // This looks at the raw text because nlohmann::json sorts the keys of a parsed object, which
  // would hide their order. The closing brace pins these three keys to the end.
  EXPECT_NE(text.find(R"(,"brief":[],"focus":"","freedom":""})"), std::string::npos) << text;
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["title"], "Billing");
  EXPECT_EQ(j["action"], "Send the invoice");
  EXPECT_EQ(j["prompt"], "Send the invoice\n\nNote: Billing  (vorda_get_note n1)\n\n");
  EXPECT_TRUE(j["project_name"].is_null());
  EXPECT_EQ(j["thin"], true);
  EXPECT_EQ(stored_items("n1")[0].pack, j["prompt"]);
  EXPECT_TRUE(events->events().empty());

  // The note does not exist here either, so this message shows that blank action text is refused
  // before the note is looked up.
  EXPECT_EQ(failure("draft_action_prompt", R"({"id":"nope","actionText":" "})"), "Pick a task first.");
  EXPECT_EQ(failure("draft_action_prompt", R"({"id":"nope","actionText":"Send"})"), "Note not found.");
  EXPECT_NE(failure("draft_action_prompt", R"({"id":"n1"})").find("actionText"), std::string::npos);
}

TEST_F(WorkOrderCommands, UpgradeStoresTheAnsweredQuestions) {
  add_note("n1", {task("Figure out the pricing page", false, "", "agent")}, "Pricing");
  const std::string before = stored_json("n1");
  // A blank answer and an entry with no answer key both count as unanswered, so nothing is stored.
  EXPECT_EQ(failure("upgrade_action_prompt",
                    R"({"id":"n1","actionText":"Figure out the pricing page","answers":[{"question":"Q","answer":" "},{"question":"R"}]})"),
            "Answer at least one question first.");
  EXPECT_EQ(stored_json("n1"), before);

  // Three entries go in and two are kept: "When?" has an empty answer and is dropped, while " soon
  // " is trimmed and kept under an empty question.
  auto j = nlohmann::json::parse(success(
      "upgrade_action_prompt",
      R"({"id":"n1","actionText":"Figure out the pricing page","answers":[{"question":"Who is this for?","answer":"Customers"},{"question":"When?","answer":""},{"answer":" soon "}]})"));
  EXPECT_EQ(j["brief"], nlohmann::json::parse(R"([{"question":"Who is this for?","answer":"Customers"},{"question":"","answer":"soon"}])"));
  EXPECT_NE(j["prompt"].get<std::string>().find("Clarified:\n- Who is this for?: Customers\n- : soon\n\n"),
            std::string::npos);
  EXPECT_EQ(stored_items("n1")[0].brief.size(), 2u);
  // The answer is valid this time, so only the unmatched action text can cause the failure.
  EXPECT_EQ(failure("upgrade_action_prompt", R"({"id":"n1","actionText":"Other","answers":[{"question":"Q","answer":"A"}]})"),
            "no action matching 'Other' in note n1");
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
