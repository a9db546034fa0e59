// Reading records from parsed values, and the writers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"
#include "test_records.h"

namespace json = vorda::json;
using namespace jt;
using nlohmann::json_literals::operator""_json;

namespace {

template <class T>
std::string from_value(const nlohmann::json& v) {
  auto r = json::from_value<T>(v);
  if (!r) return "err " + r.error();
  return "ok " + json::to_text(*r);
}

TEST(JsonValue, RecordsFromValues) {
  // The later of a repeated key wins in a parsed value, where text refuses it.
  auto parsed = json::parse(R"({"text":"a","text":"b"})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(from_value<ChecklistItem>(*parsed), R"(ok {"text":"b","done":false})");
  EXPECT_EQ(from_value<ChecklistItem>(R"({"done":true})"_json), "err missing field `text`");
  EXPECT_EQ(from_value<ChecklistItem>(R"(["a",true,1])"_json), "err invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_value<ChecklistItem>(R"([])"_json), "err invalid length 0, expected struct ChecklistItem with 2 elements");
  EXPECT_EQ(from_value<ChecklistItem>(R"(["a"])"_json), R"(ok {"text":"a","done":false})");
  EXPECT_EQ(from_value<ChecklistItem>(R"({"text":null})"_json), "err invalid type: null, expected a string");
  EXPECT_EQ(from_value<ChecklistItem>(R"("s")"_json), R"(err invalid type: string "s", expected struct ChecklistItem)");
  EXPECT_EQ(from_value<ActionItem>(R"({"text":"x","done":false,"checklist":[{"text":1}]})"_json),
            "err invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_value<ActionItem>(R"(["x"])"_json), "err invalid length 1, expected struct ActionItem with 12 elements");
  EXPECT_EQ(from_value<std::vector<ActionItem>>(nullptr), "err invalid type: null, expected a sequence");
  EXPECT_EQ(from_value<ChatTurn>(R"({"role":"u","text":"t","proposal":{"title":null,"tags":[]}})"_json),
            R"(ok {"role":"u","text":"t","proposal":{"title":null,"summary":null,"action_items":null,"mind_map":null,"tags":[],"category":null}})");
  EXPECT_EQ(from_value<MindMapNode>(R"({"children":[{"label":"c"}],"label":"p"})"_json),
            R"(ok {"label":"p","children":[{"label":"c","children":[]}]})");
}

TEST(JsonValue, NumberSorts) {
  EXPECT_EQ(from_value<Numbers>(R"({"i64":3.0})"_json), "err invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ(from_value<Numbers>(R"({"i32":5000000000})"_json), "err invalid value: integer `5000000000`, expected i32");
  EXPECT_EQ(from_value<Numbers>(R"({"u64":-1})"_json), "err invalid value: integer `-1`, expected u64");
  EXPECT_EQ(from_value<Numbers>(R"({"i64":true})"_json), "err invalid type: boolean `true`, expected i64");
  EXPECT_EQ(from_value<Numbers>(R"({"f64":{}})"_json), "err invalid type: map, expected f64");
  // A value built in code holds small positive integers as signed: still an integer.
  nlohmann::json built = {{"u8", 7}, {"f64", 2}};
  EXPECT_EQ(from_value<Numbers>(built), R"(ok {"i64":0,"i32":0,"u8":7,"u64":0,"f64":2.0,"maybe":null})");
}

TEST(JsonWrite, Floats) {
  const std::pair<double, const char*> cases[] = {
      {1, "1.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {0.25, "0.25"},
      {1000, "1000.0"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-7, "1e-7"},
      {2.5e-6, "2.5e-6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {9999999999999998, "9999999999999998.0"},
      {1e21, "1e+21"},
      {-123.456, "-123.456"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(json::format_f64(v), want) << v;
  std::string f;
  json::write_f32(f, 0.1f);
  EXPECT_EQ(f, "0.1");
}

TEST(JsonWrite, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"line\nquote\"é", R"("line\nquote\"é")"},
      {std::string("\b\t\n\f\r\x01\x1f\x7f/\\", 10) + std::string(1, '\0'), R"("\b\t\n\f\r\u0001\u001f)" "\x7f" R"(/\\\u0000")"},
      {"a\xff" "b\xe2\x82", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},
      {"😀", "\"😀\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    json::write_string(out, in);
    EXPECT_EQ(out, want);
  }
}

// A long string is written as the same string cut in short pieces would be, escapes and
// replaced bytes alike, into room made once: a long text of many lines and quotes (a tool's
// pretty answer of many MB) never outgrows its room and is moved again.
TEST(JsonWrite, LongStringsAreWrittenAsTheirShortPiecesInRoomMadeOnce) {
  const std::string pieces[] = {
      "line\nquote\"é",
      std::string("\b\t\n\f\r\x01\x1f\x7f/\\", 10) + std::string(1, '\0'),
      "{\n  \"dst\": \"topic::000123\",\n  \"strength\": 0.5\n}",
      "a\xff" "b\xe2\x82",
      "plain text without escapes",
  };
  for (const std::string& piece : pieces) {
    std::string escaped_piece;
    json::write_string(escaped_piece, piece);
    escaped_piece = escaped_piece.substr(1, escaped_piece.size() - 2);
    std::string long_text, want = "[\"";
    for (int i = 0; i < 20000; ++i) {  // past the size from which strings are measured
      long_text += piece;
      want += escaped_piece;
    }
    want += "\"";
    std::string out = "[";
    json::write_string(out, long_text);
    EXPECT_EQ(out, want) << piece;
    if (piece.find('\xff') == std::string::npos) EXPECT_LE(out.capacity(), out.size() + 64) << piece;
  }
}

TEST(JsonWrite, RecordsAndValues) {
  Numbers n;
  n.f64 = std::nan("");
  EXPECT_EQ(json::to_text(n), R"({"i64":0,"i32":0,"u8":0,"u64":0,"f64":null,"maybe":null})");
  n.note = "x";
  n.pair = Pair{"a", "b"};
  n.f64 = 1e16;
  EXPECT_EQ(json::to_text(n), R"({"i64":0,"i32":0,"u8":0,"u64":0,"f64":1e+16,"maybe":null,"note":"x","pair":{"from":"a","to":"b"}})");
  // As a value the keys come out in byte order.
  EXPECT_EQ(json::dump(json::to_value(n)),
            R"({"f64":1e+16,"i32":0,"i64":0,"maybe":null,"note":"x","pair":{"from":"a","to":"b"},"u64":0,"u8":0})");
  // Round trip through text and value.
  ActionItem a;
  a.text = "Call \"Bob\"\n";
  a.checklist = {{"one", true}};
  a.brief = {{"q", "a"}};
  a.pack_do = {"x", "y"};
  auto back = json::from_text<ActionItem>(json::to_text(a));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, a);
  auto back2 = json::from_value<ActionItem>(json::to_value(a));
  ASSERT_TRUE(back2.ok()) << back2.error();
  EXPECT_EQ(*back2, a);
  // Values with non-finite numbers, deep nesting and invalid UTF-8 keys.
  nlohmann::json v = nlohmann::json::array({std::nan(""), 1.0, -5, 7u, "a\xff"});
  EXPECT_EQ(json::dump(v), "[null,1.0,-5,7,\"a\xef\xbf\xbd\"]");
  nlohmann::json deep = nlohmann::json::array();
  nlohmann::json* cur = &deep;
  for (int k = 0; k < 10000; ++k) {
    cur->push_back(nlohmann::json::array());
    cur = &(*cur)[0];
  }
  EXPECT_EQ(json::dump(deep).size(), 20002u);
}

TEST(JsonEntry, EmptyVersusUnreadable) {
  bool unreadable = true;
  auto empty = json::from_text_or<std::vector<ActionItem>>("[]", {}, &unreadable);
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(unreadable);
  auto broken = json::from_text_or<std::vector<ActionItem>>("[{]", {}, &unreadable);
  EXPECT_TRUE(broken.empty());
  EXPECT_TRUE(unreadable);
}

}  // namespace
