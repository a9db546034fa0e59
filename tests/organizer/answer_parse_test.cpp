/*
 * Checks how a structured note is read out of a model's free-form answer, which may carry prose,
 * chat markers, several objects or a cut-off end. Whole answers go through
 * `parse_organizer_answer` and are judged by the fields or the exact error text that come back.
 * The steps beneath it are then checked alone: listing balanced objects, repairing a cut-off one,
 * scoring candidates and stripping markers. The tests share only constants and helpers, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/answer_parse.h"

using namespace vorda::rules;
using Texts = std::vector<std::string>;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Ends inside the key "summ", with a string, a topic object, the topic list and the outer object
// all still open. The whole parse and the repair step are both tested on it, so a change here
// alters the expected texts of both.
const char* kCutInSecondTopic =
    R"({"title":"Sync","summary":"We met.","topic_notes":[{"title":"Roof","summary":"Quote due."},{"title":"Budget","summ)";

TEST(AnswerParse, Answers) {
  struct Case {
    const char* name;
    std::string answer;
    std::string title;
    std::string summary;
    Texts topics;  // titles of the kept topics
  };
  const std::vector<Case> cases = {
      {"prose and a code fence", "Sure! Here it is:\n```json\n{\"title\":\"T\",\"summary\":\"S\"}\n```\nDone.", "T", "S", {}},
      {"echoed prompt", "<|im_start|>user\n{\"title\":\"Old\",\"summary\":\"x\"}<|im_end|>\n<|im_start|>assistant\n"
                        "{\"title\":\"New\",\"summary\":\"y\"}<|endoftext|>",
       "New", "y", {}},
      {"assistant inside a value", R"({"title":"T","summary":"the assistant said so"})", "T", "the assistant said so", {}},
      {"cut inside the second topic's summary key", kCutInSecondTopic, "Sync", "We met.", {"Roof", "Budget"}},
      {"a short cut-off answer", R"({"title":"T","x)", "T", "", {}},
      {"cut inside a string value", R"({"title":"Sync","summary":"We met and)", "Sync", "We met and", {}},
      {"topics without a title", R"({"topic_notes":[{"title":"A"}]})", "Live topics", "", {"A"}},
      {"a lone summary", R"({"summary":"only"})", "Untitled note", "only", {}},
      {"a topic with evidence as a list is dropped",
       R"({"title":"T","topic_notes":[{"title":"A","evidence":["x"]},{"title":"B"},{"title":" ","summary":"","id_hint":" "}]})",
       "T", "", {"B"}},
      {"an unreadable action item drops its topic",
       R"({"title":"T","topic_notes":[{"title":"A","action_items":["ok",{"text":"x","checklist":[{"text":"s"}]}]},{"title":"B","action_items":[{"text":"y","kind":"human","checklist":["a"]}]}]})",
       "T", "", {"B"}},
      {"a complete object, then a cut-off one", R"(x {"title":"A","summary":"a"} y {"title":"B","summ)", "A", "a", {}},
      {"an echoed schema example is skipped", R"({"title":"string","summary":"string"} {"title":"Real","summary":"r"})",
       "Real", "r", {}},
      {"a lone task beside the answer", R"({"text":"Buy milk","done":false,"kind":"human","evidence":"we need milk and eggs"} {"title":"T"})",
       "T", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = parse_organizer_answer(c.answer);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->title, c.title);
    EXPECT_EQ(a->summary, c.summary);
    // Comparing the whole list of titles checks order and count too, so a topic that should have
    // been dropped cannot slip through.
    Texts titles;
    for (const auto& t : a->topic_notes) titles.push_back(t.title);
    EXPECT_EQ(titles, c.topics);
  }
}

TEST(AnswerParse, Failures) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error;
  };
  // Errors are compared whole, so the lone task must give the bare prefix with no reason after it.
  // In the bad value, columns count from 1: the key fills 2 to 8, the colon is 9, "tru" is 10 to
  // 12, and the error points at the closing brace in column 13.
  const std::vector<Case> cases = {
      {"no object", "I could not find any topics.", "No JSON object in model output: I could not find any topics."},
      {"a lone task", R"({"text":"x","done":false})", "JSON parse error: "},
      {"an empty title alone", R"({"title":""})", "JSON parse error: parsed JSON but title/summary were empty"},
      {"no answer keys", R"({"name":"x"})", R"(JSON parse error: object missing title/summary in: {"name":"x"})"},
      {"a bad value", R"({"title":tru})", R"(JSON parse error: expected ident at line 1 column 13 in: {"title":tru})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = parse_organizer_answer(c.answer);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), c.error);
  }
}

TEST(AnswerParse, Fields) {
  auto a = parse_organizer_answer(
      R"({"title":"T","categories":["A",1,"B"],"action_items":["one",{"text":"two"},{"text":3},5],"mind_map":["Root",[["Leaf",[]]]]})");
  ASSERT_TRUE(a.ok()) << a.error();
  // Entries of the wrong type are skipped and their neighbours kept: the 1 goes from the
  // categories, and {"text":3} and 5 go from the action items. An action item may be a plain
  // string or an object with a string "text".
  EXPECT_EQ(a->categories, (Texts{"A", "B"}));
  EXPECT_EQ(a->action_items, (Texts{"one", "two"}));
  ASSERT_TRUE(a->mind_map);
  // The map came as nested arrays, not objects: the first element is the label and the second the
  // list of children, each in the same shape.
  EXPECT_EQ(a->mind_map->label, "Root");
  ASSERT_EQ(a->mind_map->children.size(), 1u);
  EXPECT_EQ(a->mind_map->children[0].label, "Leaf");

  // A mind map that does not read is replaced by a node named after the title; a missing one stays absent.
  a = parse_organizer_answer(R"({"title":"T","mind_map":{"label":5}})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->mind_map, (vorda::records::MindMapNode{"T", {}}));
  EXPECT_FALSE(parse_organizer_answer(R"({"title":"T"})")->mind_map);

  struct Conf {
    const char* value;
    std::int64_t expected;
  };
  // Whole numbers are clamped to 0..100, while a fraction (even 90.0) or a quoted number counts as
  // 0. The largest value is 2^64 - 1: wrapped into a signed 64-bit integer it would be -1 and end
  // as 0, so the expected 100 shows that it is clamped from above.
  for (const auto& c : std::vector<Conf>{{"87", 87}, {"250", 100}, {"-3", 0}, {"87.5", 0}, {"90.0", 0},
                                          {"18446744073709551615", 100}, {"\"90\"", 0}}) {
    auto r = parse_organizer_answer(std::string(R"({"title":"T","mind_map_confidence":)") + c.value + "}");
    ASSERT_TRUE(r.ok()) << c.value;
    EXPECT_EQ(r->mind_map_confidence, c.expected) << c.value;
  }
}

// The first answer lacks its outer closing brace, so "Cut" can only come from a repair, while the
// "Inner" object is balanced as it stands.
TEST(AnswerParse, EqualScoresKeepRepairsFirstThenPosition) {
  // The repair and the object inside it score the same; the repair comes first and wins.
  auto a = parse_organizer_answer(R"({"title":"Cut","x":{"title":"Inner"})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->title, "Cut");
  // Two balanced objects of equal score: the earlier one.
  a = parse_organizer_answer(R"({"title":"One"} {"title":"Two"})");
  EXPECT_EQ(a->title, "One");
}

TEST(AnswerParse, Candidates) {
  // Nested objects are candidates of their own, in the order of their opening braces. The brace
  // inside the string "}" closes nothing, and the last "{" is never closed, so it yields nothing.
  EXPECT_EQ(json_object_candidates(R"(a {"x":{"y":"}"},"z":[{"w":1}]} b {)"),
            (Texts{R"({"x":{"y":"}"},"z":[{"w":1}]})", R"({"y":"}"})", R"({"w":1})"}));
  // The escaped quote does not end the string, so the brace after it is still text. The stray
  // brace at the end is ignored.
  EXPECT_EQ(json_object_candidates(R"({"s":"a\"}"} })"), (Texts{R"({"s":"a\"}"})"}));
  EXPECT_TRUE(json_object_candidates("no braces").empty());
  // The scan stops when its budget is spent, keeping what it found.
  EXPECT_EQ(json_object_candidate_views("{}{}{}", 3).size(), 1u);
  // Six characters pay for all three pairs; a budget of three runs out halfway through the second.
  EXPECT_EQ(json_object_candidate_views("{}{}{}", 6).size(), 3u);
}

TEST(AnswerParse, Repairs) {
  // One repair cuts back to the last comma outside a string and closes what is open. The other,
  // for a cut inside a string, closes the string where it stands; here that leaves a key without a
  // value, so only the first repair is valid JSON.
  EXPECT_EQ(truncated_object_repairs(kCutInSecondTopic),
            (Texts{R"({"title":"Sync","summary":"We met.","topic_notes":[{"title":"Roof","summary":"Quote due."},{"title":"Budget"}]})",
                   R"({"title":"Sync","summary":"We met.","topic_notes":[{"title":"Roof","summary":"Quote due."},{"title":"Budget","summ"}]})"}));
  EXPECT_EQ(truncated_object_repairs(R"(x {"a":[1, true, {"b":null )"), (Texts{R"({"a":[1, true]})"}));
  // The 2 is given up although it looks complete: at the very end of a cut text it could be the
  // start of 25.
  EXPECT_EQ(truncated_object_repairs(R"({"a":[1,2)"), (Texts{R"({"a":[1]})"}));
  EXPECT_EQ(truncated_object_repairs(R"({"a":{"b":"c\"d)"), (Texts{R"({"a":{"b":"c\"d"}})"}));
  EXPECT_TRUE(truncated_object_repairs(R"({"a":1} {"b":)").empty());
  EXPECT_TRUE(truncated_object_repairs("no brace").empty());
}

TEST(AnswerParse, FragmentsAndScores) {
  EXPECT_TRUE(looks_like_action_fragment(R"({"text":"x","done":false,"a":1,"b":2})"));
  EXPECT_TRUE(looks_like_action_fragment(R"({"text":"x","kind":"agent"})"));
  EXPECT_FALSE(looks_like_action_fragment(R"({"text":"x","kind":"agent","evidence":"","checklist":[]})"));
  EXPECT_FALSE(looks_like_action_fragment(R"({"text":"x","title":"t"})"));
  EXPECT_FALSE(looks_like_action_fragment("[1]"));
  EXPECT_EQ(answer_candidate_score("[1]"), -100);
  EXPECT_EQ(answer_candidate_score("{"), -100);
  EXPECT_EQ(answer_candidate_score(R"({"text":"x"})"), -50);
  // Keys count by being present, whatever their values. The text is under 120 characters, so its
  // length adds nothing to the 25.
  EXPECT_EQ(answer_candidate_score(R"({"title":1,"summary":1,"topic_notes":1,"mind_map":1,"categories":1,"action_items":1})"),
            25);
  const std::string long_one = R"({"title":")" + std::string(300, 'x') + R"("})";
  // The text is 312 characters long: 312 / 120 gives 2, and the title adds 5, so the score is 7.
  EXPECT_EQ(answer_candidate_score(long_one), static_cast<std::int32_t>(long_one.size() / 120 + 5));
}

TEST(AnswerParse, HostileAnswersEndWithTheirErrors) {
  // 262,144 braces that never close. A scan to the end from each of them would take about 34
  // billion steps, so this also guards the running time.
  const std::string braces(std::size_t{256} << 10, '{');
  auto a = parse_organizer_answer(braces);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "No JSON object in model output: " + braces);

  const std::string deep = repeat(R"({"a":)", 10000) + "1" + std::string(10000, '}');
  a = parse_organizer_answer(deep);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.error().starts_with("JSON parse error: recursion limit exceeded at line 1 column ")) << a.error().substr(0, 120);

  // A mind map nested past the reader's limit makes its candidate unreadable; the answer falls
  // back to the objects inside it.
  const std::string deep_map = R"({"title":"T","mind_map":)" + repeat(R"({"label":"x","children":[)", 200) +
                               repeat("]}", 200) + "}";
  // The objects inside the map have only "label" and "children", no answer key, so falling back to
  // them does not help and the recursion error is what remains, despite the readable title.
  a = parse_organizer_answer(deep_map);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(a.error().starts_with("JSON parse error: recursion limit exceeded at line 1 column ")) << a.error().substr(0, 120);
}

TEST(AnswerParse, StripChatMarkers) {
  // Each marker becomes a line break instead of vanishing, so the texts on either side of it do
  // not run together.
  EXPECT_EQ(strip_chat_markers("<|im_start|>a<|im_end|>b<|endoftext|>"), "\na\nb\n");
  // The limit counts characters, not bytes: 2,500 two-byte letters are cut to 2,000, which is
  // 4,000 bytes, and no letter is split.
  EXPECT_EQ(quote_for_log(repeat("\xC3\xA9", 2500)), repeat("\xC3\xA9", 2000));
}

}  // namespace
