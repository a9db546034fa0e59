/*
 * Decodes topic notes from JSON that has already been parsed and compares the result, or the exact
 * error text, with what is expected. The two helpers take raw text through nlohmann's parser and
 * then the typed decoder, so the messages carry no line or column. Single notes are tested first,
 * then a whole answer, where a bad entry costs that entry alone. The last test also needs the log
 * opened before the decoding and flushed before the file is read back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "records/check.h"
#include "records/organizer.h"
#include "support/test_env.h"
#include "util/log.h"

namespace vorda::records {
namespace {

// The text must be valid JSON: nlohmann's parser throws on a syntax error, so such input would
// never reach the Result.
Result<TopicNoteJson> topic(std::string_view text) { return json::from_value<TopicNoteJson>(nlohmann::json::parse(text)); }
// Success becomes "ok", so a case that decodes against expectation shows up as a plain string
// mismatch.
std::string topic_error(std::string_view text) {
  auto t = topic(text);
  return t.ok() ? "ok" : t.error();
}

TEST(TopicNoteJson, ActionItemsArePlainOrRich) {
  auto t = topic(R"({"title":"T","action_items":["a",{"text":"b","kind":"human"},
                    {"text":"c","kind":"decision","checklist":["x","y"],"owner":5}]})");
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->action_items.size(), 3u);
  EXPECT_TRUE(t->action_items[0].is_plain());
  EXPECT_EQ(t->action_items[0].plain(), "a");
  ASSERT_TRUE(t->action_items[1].is_rich());
  EXPECT_EQ(t->action_items[1].rich(), (ActionItemRich{"b", "human", {}, ""}));
  ASSERT_TRUE(t->action_items[2].is_rich());
  // The number under owner neither fails the item nor shows in the result, whose last member stays
  // empty.
  EXPECT_EQ(t->action_items[2].rich(), (ActionItemRich{"c", "decision", {"x", "y"}, ""}));

  const char* kUntagged = "data did not match any variant of untagged enum ActionItemJson";
  // Each item fits neither form, and the message does not say why. For example, {"kind":3} is no
  // string, so it is not plain, and its kind is no string, so it is not rich either.
  for (const char* item : {"5", "null", "true", R"(["a"])", R"({"checklist":"a"})", R"({"checklist":["a",1]})",
                           R"({"text":null})", R"({"kind":3})"}) {
    // The same item goes through a whole note and through the decoder directly, so both paths must
    // give the same message.
    EXPECT_EQ(topic_error(std::string(R"({"action_items":[)") + item + "]}"), kUntagged) << item;
    EXPECT_EQ(decode_action_item(nlohmann::json::parse(item)).error(), kUntagged) << item;
  }
  // No key of the rich form is required, so an empty object is a rich item full of defaults, while
  // an empty string is still a plain item.
  EXPECT_EQ(decode_action_item(nlohmann::json::parse("{}"))->rich(), ActionItemRich{});
  EXPECT_EQ(decode_action_item(nlohmann::json::parse(R"("")"))->plain(), "");
  EXPECT_EQ(topic_error(R"({"action_items":{}})"), "invalid type: map, expected a sequence");
}

TEST(TopicNoteJson, FieldRules) {
  // Where two members are bad, the order of the parsed object decides which one is reported.
  // nlohmann keeps object keys sorted, so action_items is met before title, and note_id before
  // relation, although the text has them the other way round. A number with a fraction part is
  // refused even when it is whole, as 85.0 is.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mind_map_confidence":0.8})", "invalid type: floating point `0.8`, expected i64"},
      {R"({"mind_map_confidence":85.0})", "invalid type: floating point `85.0`, expected i64"},
      {R"({"mind_map_confidence":"85"})", R"(invalid type: string "85", expected i64)"},
      {R"({"mind_map_confidence":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"evidence":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"tags":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"mind_map":[{"label":"x"}]})", "invalid type: map, expected a string"},
      {R"({"mind_map":"m"})", R"(invalid type: string "m", expected struct MindMapNode)"},
      {R"({"related_notes":["n"]})", R"(invalid type: string "n", expected struct RelatedNoteJson)"},
      {R"({"related_notes":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"related_notes":[{"relation":null}]})", "invalid type: null, expected a string"},
      {R"({"related_notes":[{"relation":null,"note_id":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"title":null,"action_items":"x"})", R"(invalid type: string "x", expected a sequence)"},
      {R"(["a","b","c","d","e",[],[],"f",null,0,[],"g","h","i","j"])", "invalid length 15, expected fewer elements in array"},
      {R"("t")", R"(invalid type: string "t", expected struct TopicNoteJson)"},
  };
  for (const auto& [in, msg] : cases) EXPECT_EQ(topic_error(in), msg) << in;

  // The decoder checks the type and not the range, so 150 and -5 come through unchanged.
  for (auto [in, want] : {std::pair{"85", 85}, {"150", 150}, {"-5", -5}}) {
    auto t = topic(std::string(R"({"mind_map_confidence":)") + in + "}");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->mind_map_confidence, want);
  }
  auto empty = topic("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, TopicNoteJson{});
  // An array fills the members by position, and those past its end keep their defaults, so an
  // empty array equals an empty object.
  EXPECT_EQ(*topic("[]"), TopicNoteJson{});
  auto three = topic(R"(["h","m","t"])");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->id_hint, "h");
  EXPECT_EQ(three->match_note_id, "m");
  EXPECT_EQ(three->title, "t");
  // Keys are matched by exact case, so Title is an unknown key and its 5 is skipped instead of
  // failing as a bad title. A null mind_map counts as absent, unlike a null title, which is an
  // error.
  auto skipped = topic(R"({"Title":5,"confidence":[{}],"mind_map":null,"tags":[]})");
  ASSERT_TRUE(skipped.ok());
  EXPECT_EQ(*skipped, TopicNoteJson{});
  // An empty object is a node that is present with default content. Related notes may mix objects
  // and arrays in one list, and a missing relation becomes an empty string.
  auto root = topic(R"({"mind_map":{},"related_notes":[{"note_id":"n"},["m","continues"]]})");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->mind_map, MindMapNode{});
  EXPECT_EQ(root->related_notes, (std::vector<RelatedNoteJson>{{"n", ""}, {"m", "continues"}}));
}

TEST(TopicNotes, AnAnswerKeepsGoodTopicsAndLogsEveryDroppedOne) {
  const auto dir = vorda::testing::fresh_dir("log");
  log::init(dir, false);
  // Two of the five entries survive. Budget fails on 0.8, the third has nothing but blanks in its
  // text members, and "junk" is not an object. The last has no title, but its id_hint and action
  // item are enough to keep it.
  auto answer = nlohmann::json::parse(R"({"topic_notes":[
      {"title":"Roof","mind_map_confidence":80},
      {"title":"Budget","mind_map_confidence":0.8},
      {"title":"  ","summary":"\t","id_hint":""},
      "junk",
      {"id_hint":"later","action_items":["call"]}]})");
  auto topics = topic_notes_from_answer(answer);
  ASSERT_EQ(topics.size(), 2u);
  EXPECT_EQ(topics[0].title, "Roof");
  EXPECT_EQ(topics[1].id_hint, "later");
  // A topic_notes of the wrong type, or none at all, gives an empty list and not an error.
  EXPECT_TRUE(topic_notes_from_answer(nlohmann::json::parse(R"({"topic_notes":{}})")).empty());
  EXPECT_TRUE(topic_notes_from_answer(nlohmann::json::parse(R"({})")).empty());
  // Without the flush, lines still held in a buffer could be missing from the file read below.
  log::flush();
  std::ifstream in(dir / log::kLogFileName);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("invalid type: floating point `0.8`, expected i64"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find(R"(invalid type: string "junk", expected struct TopicNoteJson)"), std::string::npos)
      << all.str();
}

}  // namespace
}  // namespace vorda::records
