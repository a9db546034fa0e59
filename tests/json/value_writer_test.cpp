// Reading records from parsed values, and the writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// Bytes to escape at every place of the sixteen-byte steps the writer takes, alone and in
// runs, come out as a byte-by-byte escape gives them.
TEST(JsonWrite, EscapesAtEveryPlaceOfAStep) {
  auto one_by_one = [](const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  for (const std::string& special :
       std::vector<std::string>{"\"", "\n", "\\", std::string(1, '\x01'), "\"\n", "\\\\\\", "\n  \"", "\t\r\b\f",
                                std::string("\n\x1f\"", 3), std::string("\x0b\x0e", 2), "\"caf\xc3\xa9\"\n",
                                std::string("\"\n\"\n\"\n\"\n\"\n\"\n\"\n\"\n\"\n", 18)}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string s(48, 'a');
      s.replace(at, special.size(), special);
      std::string out;
      json::write_string(out, s);
      EXPECT_EQ(out, one_by_one(s)) << at;
      EXPECT_EQ("\"" + json::detail::escaped_without_ssse3(s) + "\"", one_by_one(s)) << at;
    }
  }
}

// The pretty form is the compact text laid out: written in one pass, it gives the bytes the
// compact text re-laid gives, for every kind of value.
TEST(JsonWrite, PrettyIsTheCompactTextLaidOut) {
  nlohmann::json with_bytes = {{"b", nlohmann::json::binary({1, 2, 3})}, {"e", nlohmann::json::binary({})}};
  const nlohmann::json values[] = {
      nullptr,
      7,
      "x",
      nlohmann::json::array(),
      nlohmann::json::object(),
      R"({"b":[],"a":{},"c":[1,{"d":null,"e":[[],[{}],[-1,2.5,1e-7,true,false]]}]})"_json,
      R"([[["deep"]],{"k\"ey":"va\\lue\n","é":"😀"},"{[,:]}"])"_json,
      {{"bad", std::string("a\xff" "b")}, {"ctl", std::string("\x01\t")}},
      with_bytes,
      nlohmann::json::array({with_bytes}),
  };
  for (const auto& v : values) {
    EXPECT_EQ(json::dump_pretty(v), json::pretty(json::dump(v))) << json::dump(v);
    const nlohmann::ordered_json o = nlohmann::ordered_json::parse(json::dump(v));
    EXPECT_EQ(json::dump_pretty(o), json::pretty(json::dump(o))) << json::dump(v);
  }
}

// A value written piece by piece through the streaming writer: every container opened and
// closed by the writer down to `whole_from` levels, whole values (value()) from there on.
void write_through(json::PrettyWriter& w, const nlohmann::json& v, int whole_from, int level = 0) {
  if (level >= whole_from) {
    w.value(v);
  } else if (v.is_object()) {
    w.begin_object();
    for (const auto& [k, member] : v.items()) write_through(w.key(k), member, whole_from, level + 1);
    w.end_object();
  } else if (v.is_array() && std::all_of(v.begin(), v.end(), [](const auto& e) { return e.is_string(); }) && !v.empty()) {
    w.strings(v.get<std::vector<std::string>>());
  } else if (v.is_array()) {
    w.begin_array();
    for (const auto& e : v) write_through(w, e, whole_from, level + 1);
    w.end_array();
  } else if (v.is_string()) {
    w.string(v.get<std::string>());
  } else if (v.is_number_integer()) {
    w.integer(v.get<std::int64_t>());
  } else if (v.is_boolean()) {
    w.boolean(v.get<bool>());
  } else if (v.is_null()) {
    w.null();
  } else {
    w.value(v);
  }
}

// The streaming writer gives the bytes of dump_pretty, whatever is written whole and whatever
// piece by piece.
TEST(JsonWrite, StreamingPrettyWriterGivesThePrettyForm) {
  const nlohmann::json values[] = {
      R"({"notes":[{"category":"Work","id":"a","tags":["x","y\"z"],"title":"T\nU"},{"tags":[]}],"sessions":[]})"_json,
      R"({"a":{},"b":[[],[{}],[-1,2.5,1e-7,true,false,null]],"c":{"d":{"e":[1,[2,[3]]]}},"é":"😀"})"_json,
      R"([{"k":"v"},[],"s",7,{"x":[{"y":{}}]}])"_json,
      R"("alone")"_json,
      nlohmann::json::object(),
      nlohmann::json::array(),
  };
  for (const auto& v : values) {
    for (int whole_from : {0, 1, 2, 3, 99}) {
      json::PrettyWriter w;
      write_through(w, v, whole_from);
      EXPECT_EQ(w.take(), json::dump_pretty(v)) << json::dump(v) << " whole from level " << whole_from;
    }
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
