// Reading chat answers, the note chat prompt, and one chat turn through the fake runner.
#include <gtest/gtest.h>

#include "organizer/note_chat.h"
#include "organizer_support.h"

namespace {

namespace vt = vorda::testing;
using namespace vorda::organizer;
using vorda::records::ActionItem;
using vorda::records::ChatTurn;
using vorda::records::MindMapNode;
using vorda::records::NoteProposal;

// Builds a task from its text alone; done and status default to the values an undone task has, so
// the expected lists below stay short.
ActionItem item(const std::string& text, bool done = false, const std::string& status = "") {
  ActionItem a;
  a.text = text;
  a.done = done;
  a.status = status;
  return a;
}

NoteProposal titled(const std::string& title) {
  NoteProposal p;
  p.title = title;
  return p;
}

// Each answer is split into the visible reply and an optional proposal, and both halves are
// compared. A proposal counts only when it holds something usable: a lone category, or a blank
// title beside empty lists, gives none.
TEST(ChatReplies, SplitIntoReplyAndProposal) {
  NoteProposal two_tasks;
  two_tasks.title = "Launch plan";
  two_tasks.action_items = std::vector<ActionItem>{item("Book the room"), item("Send the invite")};
  // Expected from tags "  Work ", "", 3 and "IDEAS": strings are trimmed and lowercased, while the
  // blank and the number are dropped.
  NoteProposal tagged;
  tagged.tags = std::vector<std::string>{"work", "ideas"};
  // A bare string in action_items stands for an undone task, so "one" and the full object survive
  // while 5 and {} are skipped.
  NoteProposal loose_items;
  loose_items.action_items = std::vector<ActionItem>{item("one"), item("two", true, "doing")};
  // The answer gives mind_map as a single object instead of a list, with its child as the pair
  // ["Leaf", []]. Both looser shapes must end up as the same node tree.
  NoteProposal one_node;
  one_node.mind_map = std::vector<MindMapNode>{{"Root", {{"Leaf", {}}}}};

  struct Case {
    std::string answer;
    std::string reply;
    std::optional<NoteProposal> proposal;
  };
  // Order matters, because the cut-off answer is fetched again by index after the loop; a case
  // inserted above it shifts that index. With two JSON objects in one answer, the reply ends
  // before the first and the proposal comes from the last.
  const std::vector<Case> cases = {
      {"Sure.\n---PROPOSAL---\n{\"title\":\"New\"}", "Sure.", titled("New")},
      {"Sure.\nproposal: {\"title\":\"New\"}", "Sure.", titled("New")},
      {"See the counterproposal: it is fine.", "See the counterproposal: it is fine.", std::nullopt},
      {"Done.\n---PROPOSAL---\n{\"category\":\"Work\"}", "Done.", std::nullopt},
      {"Ok.\n---PROPOSAL---\n{\"title\":\"  \",\"summary\":\"\",\"action_items\":[],\"tags\":[]}", "Ok.", std::nullopt},
      {"Here you go.\n---PROPOSAL---\n{\"title\":\"Launch plan\",\"action_items\":[{\"text\":\"Book the room\","
       "\"done\":false},{\"text\":\"Send the in\\\"vite",
       "Here you go.", std::nullopt},  // proposal checked below
      {"```json\n{\"title\":\"New\"}\n```", "Here's an update for this note.", titled("New")},
      {"```", "Here's an update for this note.", std::nullopt},
      {"A {\"title\":\"Old\"} then B {\"title\":\"New\"}", "A", titled("New")},
      {"Tags.\n---PROPOSAL---\n{\"tags\":[\"  Work \",\"\",3,\"IDEAS\"]}", "Tags.", tagged},
      {"x\n---PROPOSAL---\n{\"action_items\":[\"one\",{\"text\":\"two\",\"done\":true,\"status\":\"doing\"},5,{}]}", "x",
       loose_items},
      {"m\n---PROPOSAL---\n{\"mind_map\":{\"label\":\"Root\",\"children\":[[\"Leaf\",[]]]}}", "m", one_node},
      {"Hello<|im_end|><|endoftext|>", "Hello", std::nullopt},
      {"Done.PROPOSAL:PROPOSAL:", "Done.", std::nullopt},
  };
  for (const auto& c : cases) {
    ChatReply r = parse_chat_reply(c.answer);
    EXPECT_EQ(r.reply, c.reply) << c.answer;
    // The cut-off answer carries nullopt in the table only to fill the field, so its proposal is
    // skipped here and compared after the loop.
    if (c.answer.find("Send the in") == std::string::npos) {
      EXPECT_EQ(r.proposal, c.proposal) << c.answer;
    }
  }
  // Cut off inside the proposal: the title and both tasks are salvaged.
  two_tasks.action_items->at(1).text = "Send the in\"vite";
  // The answer ends inside the second task's text, after an escaped quote. The unfinished string
  // is kept up to the end with the escape decoded, and the task counts as undone.
  EXPECT_EQ(parse_chat_reply(cases[5].answer).proposal, two_tasks);
}

// The array is never closed and ends in a comma, so the tasks can only come from salvage. Of the
// thirty offered, the first 24 are kept, task 0 to task 23.
TEST(ChatReplies, SalvageStopsAtTwentyFourItems) {
  std::string answer = "Plan.\n---PROPOSAL---\n{\"title\":\"T\",\"action_items\":[";
  for (int i = 0; i < 30; ++i) answer += "{\"text\":\"task " + std::to_string(i) + "\"},";
  ChatReply r = parse_chat_reply(answer);
  ASSERT_TRUE(r.proposal && r.proposal->action_items);
  EXPECT_EQ(r.proposal->action_items->size(), 24u);
  EXPECT_EQ(r.proposal->action_items->back().text, "task 23");
  EXPECT_EQ(r.reply, "Plan.");
}

TEST(ChatReplies, LooseReaderAndObjectStart) {
  // Known escapes are decoded, \n to a line break, while an unknown one such as \q loses its
  // backslash and keeps the letter.
  EXPECT_EQ(loose_string_after_key(R"(x "title" : "a\"b\\c\nd\qe" y)", "title"), "a\"b\\c\nd" "qe");
  EXPECT_EQ(loose_string_after_key(R"("title": "")", "title"), "");
  EXPECT_EQ(loose_string_after_key(R"("title": "unfinished)", "title"), "unfinished");
  // A closed empty string is a value, but an unfinished one holding nothing except blanks is not.
  EXPECT_EQ(loose_string_after_key(R"("title": "   )", "title"), std::nullopt);
  EXPECT_EQ(loose_string_after_key(R"("title" 5)", "title"), std::nullopt);
  // The object at offset 3 has no proposal key and is passed over; the one at offset 11 has
  // "tags". The key must match whole, so "titles" in the next check does not pass for "title".
  EXPECT_EQ(proposal_object_start("ab {\"x\":1} { \n\"tags\": []"), 11u);
  EXPECT_EQ(proposal_object_start("{\"titles\":1}"), std::nullopt);
}

// Only turns whose role is exactly "assistant" are rewritten; the user turn and the capitalised
// "Assistant" keep their raw text. A turn that already has a proposal still gets its text cleaned.
TEST(ChatReplies, RefreshCleansStoredTurnsOnce) {
  std::vector<ChatTurn> chat = {
      {"user", "Make it better ---PROPOSAL--- {\"title\":\"U\"}", std::nullopt},
      {"assistant", "Better.\n---PROPOSAL---\n{\"title\":\"New\"}", std::nullopt},
      {"assistant", "Kept.\n---PROPOSAL---\n{\"title\":\"Other\"}", titled("Stored")},
      {"Assistant", "Raw {\"title\":\"X\"}", std::nullopt},
  };
  EXPECT_TRUE(refresh_chat_proposals(chat));
  EXPECT_EQ(chat[0].text, "Make it better ---PROPOSAL--- {\"title\":\"U\"}");
  EXPECT_EQ(chat[1].text, "Better.");
  EXPECT_EQ(chat[1].proposal, titled("New"));
  EXPECT_EQ(chat[2].text, "Kept.");
  EXPECT_EQ(chat[2].proposal, titled("Stored"));  // a stored proposal is never replaced
  EXPECT_EQ(chat[3].text, "Raw {\"title\":\"X\"}");
  // The return value tells whether a turn changed, so a second call over cleaned turns must report
  // false.
  EXPECT_FALSE(refresh_chat_proposals(chat));
}

TEST(ChatPrompt, NoteAndEarlierTurns) {
  vorda::records::NoteDetail note;
  note.title = "Launch";
  note.category = "Work";
  note.tags = {"a", "b"};
  note.summary = "We launch.";
  note.action_items = {item(" Book room ", true), item("Invite")};
  // A blank label without children is left out of the prompt, while a blank one with children
  // keeps its line so that "Deep" stays at its depth.
  note.mind_map = {{"Root", {{"  ", {}}, {"", {{"Deep", {}}}}}}};
  note.transcript = std::string(7000, 'w');
  std::vector<ChatTurn> earlier;
  // Ten questions plus the two turns below make twelve. The prompt takes the last eight, so q0 to
  // q3 fall out and q4 is the first shown.
  for (int i = 0; i < 10; ++i) earlier.push_back({"user", "q" + std::to_string(i), std::nullopt});
  earlier.push_back({"assistant", "Answer.\n---PROPOSAL---\n{\"title\":\"T\"}" + std::string(800, 'z'), std::nullopt});
  earlier.push_back({"user", std::string(900, 'u'), std::nullopt});
  const std::string p = note_chat_prompt(note, earlier, "  make it shorter ");
  EXPECT_TRUE(p.starts_with("<|im_start|>system\nYou help develop one vorda note."));
  EXPECT_NE(p.find("action_items is [{\"text\":\"...\",\"done\":false}]. mind_map is [{\"label\":\"...\",\"children\":[]}].\n"),
            std::string::npos);
  // The transcript is cut from 7000 to 6000 characters and the long user turn from 900 to 700. The
  // assistant turn shrinks to its reply, without the proposal or the text after it. The new
  // message keeps its outer spaces, unlike the task texts.
  const std::string expected_user =
      "<|im_start|>user\nNOTE TITLE: Launch\nCATEGORY: Work\nTAGS: a, b\nSUMMARY:\nWe launch.\n\nTASKS:\n"
      "- [x] Book room\n- [ ] Invite\n\nMIND MAP:\n- Root\n  - \n    - Deep\n\nTRANSCRIPT:\n" +
      std::string(6000, 'w') +
      "\n\nCHAT SO FAR:\nUser: q4\nUser: q5\nUser: q6\nUser: q7\nUser: q8\nUser: q9\nvorda: Answer.\nUser: " +
      std::string(700, 'u') + "\n\nUSER:   make it shorter \n<|im_end|>\n<|im_start|>assistant\n";
  EXPECT_TRUE(p.ends_with(expected_user)) << p.substr(p.find("<|im_start|>user"), 300);
}

TEST(ChatTurns, ThroughTheRunner) {
  // Engine calls fail in this setup, so the answer can only come from the fake runner. With 20 GiB
  // free the turn succeeds; with 2 GiB below, the same runner and note end in an error.
  vt::failing_local_engine(20);
  vt::FakeRunner runner;
  runner.control({{"stdout", "Sure.\n---PROPOSAL---\n{\"title\":\"New\"}"}});
  vorda::records::NoteDetail note;
  note.title = "Old";
  auto r = chat_with_note(runner.engine(), note, {}, "rename it");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->reply, "Sure.");
  EXPECT_EQ(r->proposal, titled("New"));
  EXPECT_EQ(runner.argv().at(0).at(3), "900");

  vt::failing_local_engine(2);
  EXPECT_TRUE(chat_with_note(runner.engine(), note, {}, "x").error().starts_with("LLM server down"));
  // The fixed machine figures are process-wide and would otherwise carry over into later tests.
  vorda::platform::set_machine(nullptr);
}

}  // namespace
