/*
 * Checks the small records nested inside notes: checklist items, catch-up answers and mind map
 * nodes. The same kinds of input are read both from text, where errors have positions and
 * duplicate keys are caught, and from parsed values, where neither is possible. Mind maps are also
 * read and written as whole lists, including the deepest nesting the text reader accepts. The last
 * tests fix the key order of values and the escaping of strings.
 */
#include <gtest/gtest.h>

#include "records/nested.h"
#include "records/check.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::text_line;
using testing::value_line;

TEST(ChecklistItem, ReadsFromTextByTheSharedRules) {
  // text is required and done defaults to false, so ["a"] is enough but [] fails at index 0.
  // Unknown keys are skipped whatever they contain, here an array with an object in it, and Text
  // does not match text because case counts. Whitespace after the record is fine; in the last row
  // two spaces follow the twelve characters of the object, so the x is reported at column 15.
  const Case cases[] = {
      {R"({"text":"a","done":true,"x":[1,{"y":null}]})", R"(ok {"text":"a","done":true})"},
      {R"({"text":"a","text":"b"})", "err duplicate field `text` at line 1 column 18"},
      {R"({"done":true})", "err missing field `text` at line 1 column 13"},
      {R"({"text":"a"})", R"(ok {"text":"a","done":false})"},
      {R"({"text":null})", "err invalid type: null, expected a string at line 1 column 12"},
      {R"({"Text":"a"})", "err missing field `text` at line 1 column 12"},
      {R"({"text":"a","done":"yes"})", R"(err invalid type: string "yes", expected a boolean at line 1 column 24)"},
      {R"(["a"])", R"(ok {"text":"a","done":false})"},
      {R"([])", "err invalid length 0, expected struct ChecklistItem with 2 elements at line 1 column 2"},
      {R"(["a",true,1])", "err trailing characters at line 1 column 11"},
      {R"("a")", R"(err invalid type: string "a", expected struct ChecklistItem at line 1 column 3)"},
      {"{\"text\":\"a\"}  \n ", R"(ok {"text":"a","done":false})"},
      {"{\"text\":\"a\"}  x", "err trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<ChecklistItem>(c.input), c.expected) << c.input;
}

TEST(ChecklistItem, ReadsFromAValueWithoutPositions) {
  // Parsing has already reduced the repeated key to its last value, so b wins where the text
  // reader reports a duplicate. The array's size is known too, giving length 3 in place of
  // trailing characters.
  const Case cases[] = {
      {R"({"text":"a","text":"b"})", R"(ok {"text":"b","done":false})"},
      {R"({"done":true})", "err missing field `text`"},
      {R"(["a",true,1])", "err invalid length 3, expected fewer elements in array"},
      {R"([])", "err invalid length 0, expected struct ChecklistItem with 2 elements"},
      {R"("a")", R"(err invalid type: string "a", expected struct ChecklistItem)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_line<ChecklistItem>(c.input), c.expected) << c.input;
}

TEST(CatchupAnswer, EveryFieldDefaults) {
  // With a default for both fields, an empty object, an empty array and a shorter array all
  // succeed.
  EXPECT_EQ(text_line<CatchupAnswer>("{}"), R"(ok {"question":"","answer":""})");
  EXPECT_EQ(text_line<CatchupAnswer>("[]"), R"(ok {"question":"","answer":""})");
  EXPECT_EQ(text_line<CatchupAnswer>(R"(["q"])"), R"(ok {"question":"q","answer":""})");
  EXPECT_EQ(text_line<CatchupAnswer>(R"(["q","a","x"])"), "err trailing characters at line 1 column 10");
  EXPECT_EQ(value_line<CatchupAnswer>(R"(["q","a","x"])"), "err invalid length 3, expected fewer elements in array");
  EXPECT_EQ(value_line<CatchupAnswer>(R"({"answer":"a","question":"q"})"), R"(ok {"question":"q","answer":"a"})");
  // Null is not taken as an empty record, even though every field has a default.
  EXPECT_EQ(value_line<CatchupAnswer>("null"), "err invalid type: null, expected struct CatchupAnswer");
  EXPECT_EQ(value_line<CatchupAnswer>(R"([1])"), "err invalid type: integer `1`, expected a string");
}

TEST(MindMapNode, ReadsAndWritesEveryNodeWithBothKeys) {
  // A missing children key gives an empty list, but an explicit null is an error. Output has both
  // keys on every node, so a leaf is written with an empty children list, and unknown keys such as
  // id and note are lost.
  const Case cases[] = {
      {"{}", R"(ok {"label":"","children":[]})"},
      {"[]", R"(ok {"label":"","children":[]})"},
      {R"(["a",[["b"]]])", R"(ok {"label":"a","children":[{"label":"b","children":[]}]})"},
      {R"({"label":"a","id":5,"note":{"x":1},"children":[{"label":"b"}]})",
       R"(ok {"label":"a","children":[{"label":"b","children":[]}]})"},
      {R"({"label":null})", "err invalid type: null, expected a string at line 1 column 13"},
      {R"({"children":null})", "err invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"children":[{"label":1}]})", "err invalid type: integer `1`, expected a string at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<MindMapNode>(c.input), c.expected) << c.input;
  EXPECT_EQ(value_line<MindMapNode>(R"({"children":null})"), "err invalid type: null, expected a sequence");
  EXPECT_EQ(value_line<MindMapNode>(R"(["a",[],1])"), "err invalid length 3, expected fewer elements in array");
}

// Builds a list holding one chain of nodes, each the only child of the one before. With levels at
// 2 it gives [{"label":"n","children":[{"label":"n","children":[]}]}]. Keys and spacing match the
// writer's output, so the result can also serve as expected text.
std::string nested_map(int levels) {
  std::string s = "[";
  for (int i = 0; i < levels; ++i) s += R"({"label":"n","children":[)";
  for (int i = 0; i < levels; ++i) s += "]}";
  return s + "]";
}

TEST(MindMap, SixtyThreeLevelsReadFromTextAndSixtyFourDoNot) {
  // Each level opens an object and an array, and the outer list adds one, so 63 levels hold 1 + 2
  // * 63 = 127 open at once, the most the reader takes.
  auto ok = parse_mind_map_json(nested_map(63));
  ASSERT_TRUE(ok.ok()) << ok.error();
  const MindMapNode* n = &(*ok)[0];
  // Counting starts at 1 because n already points at the first node. The pointer leads into the
  // parsed list, which must outlive the loop.
  int depth = 1;
  while (!n->children.empty()) n = &n->children[0], ++depth;
  EXPECT_EQ(depth, 63);
  EXPECT_EQ(mind_map_to_json(*ok), nested_map(63));

  auto bad = parse_mind_map_json(nested_map(64));
  ASSERT_FALSE(bad.ok());
  // The 64th node's object is the 128th array or object open at once.
  const std::size_t col = 1 + 63 * std::string(R"({"label":"n","children":[)").size() + 1;
  // The column counts the outer bracket, 63 prefixes of 25 characters and the 64th opening brace:
  // 1 + 1575 + 1 = 1577. The read stops at that brace, before anything inside it.
  EXPECT_EQ(bad.error(), "recursion limit exceeded at line 1 column " + std::to_string(col));
}

TEST(MindMap, ListReadersAndWriters) {
  EXPECT_EQ(parse_mind_map_json(" [ ] ")->size(), 0u);
  // The wrong top-level type is reported at column 0, the same column as for empty text.
  EXPECT_EQ(parse_mind_map_json("{}").error(), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(parse_mind_map_json("[{}] x").error(), "trailing characters at line 1 column 6");
  EXPECT_EQ(parse_mind_map_json("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(mind_map_to_json({}), "[]");
  // A map may have several roots, here one with a leaf and one without children.
  MindMap map{{"root", {{"leaf", {}}}}, {"second", {}}};
  const std::string text = mind_map_to_json(map);
  EXPECT_EQ(text, R"([{"label":"root","children":[{"label":"leaf","children":[]}]},{"label":"second","children":[]}])");
  EXPECT_EQ(*parse_mind_map_json(text), map);
  auto v = json::from_value<std::vector<MindMapNode>>(nlohmann::json::parse(text));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, map);
  // The second element is a bare string. It fails the whole list, although the first is valid.
  EXPECT_EQ(json::from_value<std::vector<MindMapNode>>(nlohmann::json::parse(R"([{"label":"a"},"b"])")).error(),
            R"(invalid type: string "b", expected struct MindMapNode)");
}

TEST(NestedRecords, JsonValuesKeepKeysInByteOrder) {
  // Dumped values sort keys by byte, so done comes before text, the reverse of the text writer.
  EXPECT_EQ(json::to_value(ChecklistItem{"a", true}).dump(), R"({"done":true,"text":"a"})");
  EXPECT_EQ(json::to_value(CatchupAnswer{"q", "a"}).dump(), R"({"answer":"a","question":"q"})");
  EXPECT_EQ(json::to_value(MindMapNode{"a", {}}).dump(), R"({"children":[],"label":"a"})");
}

TEST(NestedRecords, TextsAreEscapedOnlyWhereJsonNeedsIt) {
  EXPECT_EQ(json::to_text(ChecklistItem{"l\n\"q\" é/\x01\x7f", false}),
            "{\"text\":\"l\\n\\\"q\\\" é/\\u0001\x7f\",\"done\":false}");
}

}  // namespace
}  // namespace vorda::records
