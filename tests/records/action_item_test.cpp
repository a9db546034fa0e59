/*
 * Pins down how an action item is read from JSON, written back and matched against dismissed
 * texts. Single records go through two readers, one over raw text and one over a parsed value, and
 * table rows compare a one-line outcome, "ok" plus the rewritten JSON or "err" plus the message.
 * The text reader's errors carry a line and column, while the value reader's do not. Later tests
 * cover stored lists and the text normalization that dismissal relies on.
 */
#include <gtest/gtest.h>

#include "records/action_item.h"
#include "records/check.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::text_line;
using testing::value_line;

// The ten keys after `text` and `done`, in write order and at their defaults. It has no braces or
// leading comma because `written` adds them, so a new field or a changed order must be mirrored
// here.
constexpr const char* kEmptyTail =
    R"("status":"","brief":[],"kind":"","checklist":[],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":"")";

std::string written(std::string head) { return "ok {" + head + "," + kEmptyTail + "}"; }

TEST(ActionItem, TextAndDoneAloneWriteBackAllTwelveKeys) {
  EXPECT_EQ(text_line<ActionItem>(R"({"text":"x","done":false})"), written(R"("text":"x","done":false)"));
  EXPECT_EQ(value_line<ActionItem>(R"({"text":"x","done":false})"), written(R"("text":"x","done":false)"));
  // The positional form may stop after the second element; the other ten fields then take their
  // defaults.
  EXPECT_EQ(text_line<ActionItem>(R"(["x",false])"), written(R"("text":"x","done":false)"));
}

TEST(ActionItem, ReadsFromTextWithTheRecordsMessages) {
  // Columns count from 1 and show where reading stopped. In `{"text":"x"}` the missing `done` is
  // noticed only at the closing brace, column 12, whereas a repeated `kind` is rejected at the end
  // of the second key, column 42, before its value is read. Keys are case-sensitive: `Text` is
  // skipped as unknown, so `text` counts as missing.
  const Case cases[] = {
      {"[]", "err invalid length 0, expected struct ActionItem with 12 elements at line 1 column 2"},
      {R"(["x"])", "err invalid length 1, expected struct ActionItem with 12 elements at line 1 column 5"},
      {R"({"text":"x"})", "err missing field `done` at line 1 column 12"},
      {"{}", "err missing field `text` at line 1 column 2"},
      {R"({"done":true})", "err missing field `text` at line 1 column 13"},
      {R"({"Text":"x","done":true})", "err missing field `text` at line 1 column 24"},
      {R"({"text":"x","done":false,"owner":null})", "err invalid type: null, expected a string at line 1 column 37"},
      {R"({"text":"x","done":false,"brief":null})", "err invalid type: null, expected a sequence at line 1 column 37"},
      {R"({"text":"x","done":1})", "err invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"text":"x","done":"true"})", R"(err invalid type: string "true", expected a boolean at line 1 column 25)"},
      {R"({"text":"x","done":false,"kind":"a","kind":"b"})", "err duplicate field `kind` at line 1 column 42"},
      {R"({"text":"x","done":false,"pack_do":[1]})", "err invalid type: integer `1`, expected a string at line 1 column 37"},
      {R"({"text":"x","done":false,"checklist":[{"done":true}]})", "err missing field `text` at line 1 column 51"},
      {R"(["x",true,"s",[],"k",[],"e","f","r",[],"p","o","extra"])", "err trailing characters at line 1 column 48"},
      {R"(["x",true,"s",[],"k",[],"e","f","r",[],"p","o",])", "err trailing comma at line 1 column 48"},
      {"5", "err invalid type: integer `5`, expected struct ActionItem at line 1 column 1"},
  };
  // Streaming the input names the failing row, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(text_line<ActionItem>(c.input), c.expected) << c.input;
}

TEST(ActionItem, ReadsFromAValue) {
  // Surplus array elements fail differently here: the whole array is counted, giving length 13,
  // where the text reader stops at the thirteenth element. Nested records also accept the
  // positional form, and a checklist step given as `["s"]` gets `done` false, though an action
  // item still requires its own `done`.
  const Case cases[] = {
      {R"({"text":"x","done":false,"kind":"b","id":7})",
       R"(ok {"text":"x","done":false,"status":"","brief":[],"kind":"b","checklist":[],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":""})"},
      {R"(["x",true,"s",[],"k",[],"e","f","r",[],"p","o","extra"])", "err invalid length 13, expected fewer elements in array"},
      {R"(["x"])", "err invalid length 1, expected struct ActionItem with 12 elements"},
      {R"("x")", R"(err invalid type: string "x", expected struct ActionItem)"},
      {R"({"text":"x","done":false,"brief":[["q","a"]],"checklist":[["s"]]})",
       R"(ok {"text":"x","done":false,"status":"","brief":[{"question":"q","answer":"a"}],"kind":"","checklist":[{"text":"s","done":false}],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":""})"},
      // Members are visited in byte order: "done" sorts before "owner".
      {R"({"owner":5,"text":"x","done":1})", "err invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_line<ActionItem>(c.input), c.expected) << c.input;
}

TEST(ActionItem, FullRecordRoundTripsAndValueKeysComeInByteOrder) {
  // Initialization is positional, so the values must follow the field order. Distinct strings make
  // two swapped text fields show up in the comparison below.
  ActionItem a{"Ship it", true, "doing", {{"why?", "because"}}, "agent", {{"step", true}}, "we ship",
               "focus", "freedom", {"a", "b"}, "pack", "ann"};
  const std::string text = json::to_text(a);
  EXPECT_EQ(text,
            R"({"text":"Ship it","done":true,"status":"doing","brief":[{"question":"why?","answer":"because"}],"kind":"agent","checklist":[{"text":"step","done":true}],"evidence":"we ship","pack_focus":"focus","pack_freedom":"freedom","pack_do":["a","b"],"pack":"pack","owner":"ann"})");
  EXPECT_EQ(*json::from_text<ActionItem>(text), a);
  EXPECT_EQ(*json::from_value<ActionItem>(nlohmann::json::parse(text)), a);
  std::string keys;
  // The value needs a name because `items()` only refers to it; calling that on a temporary in the
  // loop header could leave the loop reading a destroyed object.
  const nlohmann::json value = json::to_value(a);
  for (auto& [k, v] : value.items()) keys += k + " ";
  // Byte order puts a prefix first, so `pack` precedes `pack_do`, unlike the written text, where
  // `pack` follows the three longer names.
  EXPECT_EQ(keys, "brief checklist done evidence kind owner pack pack_do pack_focus pack_freedom status text ");
}

TEST(ActionItems, StoredListTellsEmptyFromUnreadable) {
  auto empty = parse_action_items_json("[]");
  // ASSERT ends the test here on failure, so the result is not dereferenced without a list in it.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(action_items_to_json({}), "[]");

  // One unreadable element fails the whole list instead of being dropped. Column 30 is the closing
  // quote of `"b"`, counted from the start of the list.
  auto bad = parse_action_items_json(R"([{"text":"a","done":false},"b"])");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), R"(invalid type: string "b", expected struct ActionItem at line 1 column 30)");
  EXPECT_FALSE(parse_action_items_json("not json").ok());
  EXPECT_FALSE(parse_action_items_json("").ok());

  std::vector<ActionItem> two{{.text = "a"}, {.text = "b", .done = true}};
  auto back = parse_action_items_json(action_items_to_json(two));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, two);
}

TEST(ActionItems, NormalizedTextAndDismissal) {
  // The set holds texts already in normalized form; the item's text is normalized before the
  // lookup. True means the item stays.
  const DismissedTexts dismissed{"call bob", "écrire"};
  EXPECT_FALSE(action_not_dismissed(dismissed, ActionItem{.text = " Call Bob\t"}));
  // Only the ends are trimmed, so the doubled inner space keeps this from matching "call bob".
  EXPECT_TRUE(action_not_dismissed(dismissed, ActionItem{.text = "Call  Bob"}));
  EXPECT_FALSE(action_not_dismissed(dismissed, ActionItem{.text = "Écrire"}));
  EXPECT_TRUE(action_not_dismissed({}, ActionItem{.text = "call bob"}));
  // Trimming covers Unicode spaces such as the no-break and em space, and lowercasing depends on
  // position: the last capital sigma becomes the word-final form.
  EXPECT_EQ(normalized_task_text("\u00a0ΟΔΟΣ\u2003"), "οδος");
  EXPECT_EQ(normalized_task_text(" A  B "), "a  b");
}

}  // namespace
}  // namespace vorda::records
