/*
 * Checks reading and writing of chat turns and of the note proposal a turn may carry. Single
 * records go through text_line and value_line, which write a successful read back out, so expected
 * strings pin defaults and messages together. Whole conversations are checked through
 * parse_chat_json and the chat writers, and as a list read from an already parsed value.
 * Throughout, a field that is absent stays distinct from one that is present but empty, except in
 * proposal_is_empty, which treats some present values as empty.
 */
#include <gtest/gtest.h>

#include "records/chat.h"
#include "records/check.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::text_line;
using testing::value_line;

// Shared by four inputs: a missing proposal, a null one, and the two- and three-element arrays all
// give the same turn.
constexpr const char* kNoProposal = R"(ok {"role":"user","text":"hi","proposal":null})";

TEST(ChatTurn, ReadsFromTextAndValues) {
  // Only the third slot is optional, so two array elements are enough and one is not. A key counts
  // as seen even when its value was null, so a second title or proposal is a duplicate, reported
  // at the closing quote of the repeated key. Errors inside a proposal keep their position in the
  // whole text: column 63 is the brace closing the action item that has no done.
  const Case cases[] = {
      {R"({"role":"user","text":"hi"})", kNoProposal},
      {R"({"role":"user","text":"hi","proposal":null})", kNoProposal},
      {R"(["user","hi"])", kNoProposal},
      {R"(["user","hi",null])", kNoProposal},
      {"{}", "err missing field `role` at line 1 column 2"},
      {R"({"role":"user"})", "err missing field `text` at line 1 column 15"},
      {R"({"role":null,"text":"x"})", "err invalid type: null, expected a string at line 1 column 12"},
      {R"(["user"])", "err invalid length 1, expected struct ChatTurn with 3 elements at line 1 column 8"},
      {"[]", "err invalid length 0, expected struct ChatTurn with 3 elements at line 1 column 2"},
      {R"(["a","b",null,1])", "err trailing characters at line 1 column 15"},
      {R"({"role":"a","text":"b","proposal":"p"})", R"(err invalid type: string "p", expected struct NoteProposal at line 1 column 37)"},
      {R"({"role":"a","text":"b","proposal":{"title":null,"title":"x"}})", "err duplicate field `title` at line 1 column 55"},
      {R"({"role":"a","text":"b","proposal":null,"proposal":null})", "err duplicate field `proposal` at line 1 column 49"},
      {R"({"role":"a","text":"b","proposal":{"action_items":[{"text":"x"}]}})",
       "err missing field `done` at line 1 column 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<ChatTurn>(c.input), c.expected) << c.input;
  // The parsed array has a known size of 4, so the extra element gives a length error here instead
  // of trailing characters.
  EXPECT_EQ(value_line<ChatTurn>(R"(["a","b",null,1])"), "err invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_line<ChatTurn>(R"(["user"])"), "err invalid length 1, expected struct ChatTurn with 3 elements");
  // An empty array is a present proposal with six empty slots. It is written as an object of
  // nulls, not as a null proposal.
  EXPECT_EQ(value_line<ChatTurn>(R"({"role":"user","text":"hi","proposal":[]})"),
            R"(ok {"role":"user","text":"hi","proposal":{"title":null,"summary":null,"action_items":null,"mind_map":null,"tags":null,"category":null}})");
}

TEST(NoteProposal, NoneDiffersFromEmpty) {
  // All six fields are optional, so an empty object and an empty array both read to this.
  const std::string all_none = R"({"title":null,"summary":null,"action_items":null,"mind_map":null,"tags":null,"category":null})";
  EXPECT_EQ(value_line<NoteProposal>("{}"), "ok " + all_none);
  EXPECT_EQ(value_line<NoteProposal>("[]"), "ok " + all_none);
  // An empty string and an empty list survive as themselves and are not turned into null.
  EXPECT_EQ(value_line<NoteProposal>(R"({"title":"","tags":[]})"),
            R"(ok {"title":"","summary":null,"action_items":null,"mind_map":null,"tags":[],"category":null})");
  EXPECT_EQ(value_line<NoteProposal>(R"({"title":"T"})"),
            R"(ok {"title":"T","summary":null,"action_items":null,"mind_map":null,"tags":null,"category":null})");
  // Array form works at every depth. The action item gives only its first two slots, text and
  // done, and its other ten fields take their defaults; the mind map node gives only a label.
  EXPECT_EQ(value_line<NoteProposal>(R"([null,"s",[["a",false]],[["m"]],["t"],"c"])"),
            R"(ok {"title":null,"summary":"s","action_items":[{"text":"a","done":false,"status":"","brief":[],"kind":"","checklist":[],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":""}],"mind_map":[{"label":"m","children":[]}],"tags":["t"],"category":"c"})");
  // Seven elements are one more than the six fields, and extra nulls are counted like other
  // values.
  EXPECT_EQ(value_line<NoteProposal>(R"([null,null,null,null,null,null,null])"),
            "err invalid length 7, expected fewer elements in array");
  EXPECT_EQ(value_line<NoteProposal>(R"({"title":5})"), "err invalid type: integer `5`, expected a string");
  EXPECT_EQ(value_line<NoteProposal>(R"({"tags":"a"})"), R"(err invalid type: string "a", expected a sequence)");
  EXPECT_EQ(value_line<NoteProposal>(R"("p")"), R"(err invalid type: string "p", expected struct NoteProposal)");
}

TEST(Chat, StoredChatTellsEmptyFromUnreadable) {
  // A stored empty list is a success with no turns, so a caller can tell it from text that could
  // not be read.
  auto empty = parse_chat_json("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(parse_chat_json("{not json").ok());
  // One bad element fails the whole list; the good turn before it is not returned.
  EXPECT_FALSE(parse_chat_json(R"([{"role":"a","text":"b"},"x"])").ok());

  // The second turn sets tags to a present but empty list, which must be written as [] while the
  // proposal's unset fields are written as null.
  std::vector<ChatTurn> chat{{"user", "What now?", std::nullopt},
                             {"assistant", "Rename it.", NoteProposal{.title = "New", .tags = std::vector<std::string>{}}}};
  const std::string text = chat_turns_to_json(chat);
  EXPECT_EQ(text,
            R"([{"role":"user","text":"What now?","proposal":null},{"role":"assistant","text":"Rename it.","proposal":{"title":"New","summary":null,"action_items":null,"mind_map":null,"tags":[],"category":null}}])");
  auto back = parse_chat_json(text);
  ASSERT_TRUE(back.ok());
  // Equality after the round trip requires the empty tags list to come back present, not unset.
  EXPECT_EQ(*back, chat);
  EXPECT_EQ(chat_turn_to_json(chat[0]), R"({"role":"user","text":"What now?","proposal":null})");
}

TEST(Chat, HistoryArgument) {
  // Array and object turns may be mixed in one list, because each element picks its own form.
  EXPECT_TRUE(json::from_value<std::vector<ChatTurn>>(nlohmann::json::parse(R"([["user","a"],{"role":"assistant","text":"b"}])")).ok());
  EXPECT_EQ(json::from_value<std::vector<ChatTurn>>(nlohmann::json::parse(R"(["x"])")).error(),
            R"(invalid type: string "x", expected struct ChatTurn)");
  // A lone object is not accepted as a list of one turn.
  EXPECT_EQ(json::from_value<std::vector<ChatTurn>>(nlohmann::json::parse(R"({})")).error(), "invalid type: map, expected a sequence");
}

TEST(NoteProposal, EmptinessTest) {
  EXPECT_TRUE(proposal_is_empty(NoteProposal{}));
  // A title of only spaces and an empty list both count as empty, even though the fields are
  // present.
  EXPECT_TRUE(proposal_is_empty(NoteProposal{.title = "   ", .tags = std::vector<std::string>{}}));
  EXPECT_FALSE(proposal_is_empty(NoteProposal{.category = "c"}));
  // The list holds one default node. That is enough to make the proposal non-empty, so the node's
  // blank label does not matter.
  EXPECT_FALSE(proposal_is_empty(NoteProposal{.mind_map = std::vector<MindMapNode>{{}}}));
}

}  // namespace
}  // namespace vorda::records
