/*
 * Checks the records behind the note graph: links, nodes and task stages in both directions, and
 * the tree and row views as output only. Reads go through value_line and value_list_line, which
 * parse with nlohmann first, so error messages carry no positions and repeated keys are already
 * folded together. Text output follows declaration order, whereas dumped values have sorted keys.
 * Numbers get the closest attention, since integers, fractions and non-finite values are treated
 * differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/check.h"
#include "records/graph.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::value_line;
using testing::value_list_line;

TEST(NoteLink, StrengthIsAnyNumberWrittenInShortestForm) {
  // An integer is accepted for strength and stored as a double, so 1 comes back as 1.0. Strings,
  // null and booleans are never converted. When several keys are missing, the first in declaration
  // order is named: with label and strength both absent, the message says label.
  const Case cases[] = {
      {R"({"src":"a","dst":"b","label":"l","strength":1})", R"(ok {"src":"a","dst":"b","label":"l","strength":1.0})"},
      {R"({"src":"a","dst":"b","label":"l","strength":-2})", R"(ok {"src":"a","dst":"b","label":"l","strength":-2.0})"},
      {R"({"src":"a","dst":"b","label":"l","strength":0.25})", R"(ok {"src":"a","dst":"b","label":"l","strength":0.25})"},
      {R"(["a","b","l",1e-7])", R"(ok {"src":"a","dst":"b","label":"l","strength":1e-7})"},
      {R"({"src":"a","dst":"b","label":"l","strength":"0.5"})", R"(err invalid type: string "0.5", expected f64)"},
      {R"({"src":"a","dst":"b","label":"l","strength":null})", "err invalid type: null, expected f64"},
      {R"({"src":"a","dst":"b","label":"l","strength":true})", "err invalid type: boolean `true`, expected f64"},
      {R"(["a","b","l"])", "err invalid length 3, expected struct NoteLink with 4 elements"},
      {R"(["a","b","l",1,2])", "err invalid length 5, expected fewer elements in array"},
      {R"({"src":"a","dst":"b"})", "err missing field `label`"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_line<NoteLink>(c.input), c.expected) << c.input;
  // JSON has no notation for infinity or NaN, so both end up as null. The reader refuses null for
  // strength, as the table shows, so such a link does not survive a round trip.
  EXPECT_EQ(json::to_text(NoteLink{"a", "b", "l", std::numeric_limits<double>::infinity()}),
            R"({"src":"a","dst":"b","label":"l","strength":null})");
  EXPECT_EQ(json::to_value(NoteLink{"a", "b", "l", std::nan("")}).dump(), R"({"dst":"b","label":"l","src":"a","strength":null})");
  // The value keeps the double type, so a whole number still prints with its .0.
  EXPECT_EQ(json::to_value(NoteLink{"a", "b", "l", 1.0}).dump(), R"({"dst":"b","label":"l","src":"a","strength":1.0})");
  EXPECT_EQ(value_list_line<NoteLink>("[]"), "ok []");
  // A single object is not wrapped into a list, and an element of the wrong type is reported
  // without its index.
  EXPECT_EQ(value_list_line<NoteLink>(R"({"src":"a"})"), "err invalid type: map, expected a sequence");
  EXPECT_EQ(value_list_line<NoteLink>(R"(["a"])"), R"(err invalid type: string "a", expected struct NoteLink)");
}

TEST(BrainNode, OptionalFieldsReadAbsentAndWriteNull) {
  // Only the exact key refId is read; ref_id and RefId are skipped as unknown. tags has no default
  // and refuses null. confidence must be written as an integer: 3.0 and 1e3 are whole numbers but
  // parse as floating point. 9223372036854775808 is one above the largest signed 64-bit integer,
  // so it is an invalid value, not an invalid type. Array form needs all eight slots, even though
  // the object form may leave out an optional last field.
  const Case cases[] = {
      {R"({"id":"i","label":"l","kind":"k","tags":[],"ref_id":"r","RefId":"r"})",
       R"(ok {"id":"i","label":"l","kind":"k","refId":null,"summary":null,"tags":[],"group":null,"confidence":null})"},
      {R"({"id":"i","label":"l","kind":"k","tags":["t"],"refId":"r","summary":null,"group":"g","confidence":-5})",
       R"(ok {"id":"i","label":"l","kind":"k","refId":"r","summary":null,"tags":["t"],"group":"g","confidence":-5})"},
      {R"({"id":"i","label":"l","kind":"k"})", "err missing field `tags`"},
      {R"({"id":"i","label":"l","kind":"k","tags":null})", "err invalid type: null, expected a sequence"},
      {R"({"id":"i","label":"l","kind":"k","tags":[],"confidence":3.0})", "err invalid type: floating point `3.0`, expected i64"},
      {R"({"id":"i","label":"l","kind":"k","tags":[],"confidence":1e3})", "err invalid type: floating point `1000.0`, expected i64"},
      {R"({"id":"i","label":"l","kind":"k","tags":[],"confidence":9223372036854775808})",
       "err invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"i","label":"l","kind":"k","tags":[],"group":5})", "err invalid type: integer `5`, expected a string"},
      {R"(["i","l","k",null,null,[],null])", "err invalid length 7, expected struct BrainNode with 8 elements"},
      {R"(["i","l","k",null,null,[],null,null])",
       R"(ok {"id":"i","label":"l","kind":"k","refId":null,"summary":null,"tags":[],"group":null,"confidence":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_line<BrainNode>(c.input), c.expected) << c.input;
  // List elements follow the same rules as a single node, and the message names the element's
  // record.
  EXPECT_EQ(value_list_line<BrainNode>(R"([5])"), "err invalid type: integer `5`, expected struct BrainNode");
}

TEST(TaskStage, ReadsAndWrites) {
  EXPECT_EQ(value_line<TaskStage>(R"({"title":"Todo"})"), "err missing field `id`");
  // Unknown keys such as color and order are dropped on reading, so they do not come back in the
  // output.
  EXPECT_EQ(value_line<TaskStage>(R"({"id":"todo","title":"Todo","color":"red","order":2})"),
            R"(ok {"id":"todo","title":"Todo"})");
  EXPECT_EQ(value_line<TaskStage>(R"(["todo"])"), "err invalid length 1, expected struct TaskStage with 2 elements");
  // The nlohmann parser keeps the last of two equal keys before the record reader runs, so no
  // duplicate is reported here.
  EXPECT_EQ(value_line<TaskStage>(R"({"id":"a","title":"b","title":"c"})"), R"(ok {"id":"a","title":"c"})");
  EXPECT_EQ(value_list_line<TaskStage>(R"({"id":"a"})"), "err invalid type: map, expected a sequence");
  EXPECT_EQ(value_list_line<TaskStage>(R"(["x"])"), R"(err invalid type: string "x", expected struct TaskStage)");
  // Each element may choose array or object form, and the output uses objects for both.
  EXPECT_EQ(value_list_line<TaskStage>(R"([["a","A"],{"id":"b","title":"B"}])"),
            R"(ok [{"id":"a","title":"A"},{"id":"b","title":"B"}])");
  EXPECT_EQ(json::to_value(TaskStage{"a", "A"}).dump(), R"({"id":"a","title":"A"})");
}

TEST(GraphViews, WrittenInDeclarationOrder) {
  // Empty lists are written as [] and their keys are not left out.
  EXPECT_EQ(json::to_text(BrainGraph{}), R"({"nodes":[],"links":[]})");
  // The braces fill the fields by position, so reordering the struct members would change what
  // this builds as well as the expected text.
  BrainGraph g{{{"n", "N", "note", "r", std::nullopt, {"t"}, std::nullopt, 80}}, {{"n", "m", "rel", 0.5}}};
  EXPECT_EQ(json::to_text(g),
            R"({"nodes":[{"id":"n","label":"N","kind":"note","refId":"r","summary":null,"tags":["t"],"group":null,"confidence":80}],"links":[{"src":"n","dst":"m","label":"rel","strength":0.5}]})");
  // This node writes note_id in snake case, unlike refId on the node above, and puts confidence
  // ahead of summary. Unset optional fields appear as null.
  GraphNode root{"root", "All", "root", std::nullopt, std::nullopt, std::nullopt, {}, {}};
  EXPECT_EQ(json::to_text(root),
            R"({"id":"root","label":"All","kind":"root","note_id":null,"confidence":null,"summary":null,"tags":[],"children":[]})");
  // The child is written by the same rules as the root, down to its own empty children list.
  root.children.push_back(GraphNode{"c", "C", "note", "n1", 3, "s", {"x"}, {}});
  EXPECT_EQ(json::to_text(root),
            R"({"id":"root","label":"All","kind":"root","note_id":null,"confidence":null,"summary":null,"tags":[],"children":[{"id":"c","label":"C","kind":"note","note_id":"n1","confidence":3,"summary":"s","tags":["x"],"children":[]}]})");
  // A negative node_count is written as it stands, neither raised to zero nor replaced by null.
  EXPECT_EQ(json::to_text(std::vector<BrainRow>{{"b", "Code", "folder", "/src", "ready", -1}}),
            R"([{"id":"b","name":"Code","kind":"folder","source":"/src","status":"ready","node_count":-1}])");
}

}  // namespace
}  // namespace vorda::records
