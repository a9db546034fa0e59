// Reading JSON text: syntax, whole-text and record rules, with the exact messages and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"
#include "test_records.h"

namespace json = vorda::json;
using namespace jt;

namespace {

// Pins down the JSON reader's results, messages and positions. Most tests are tables: a row names
// a reader for one type, an input and the full expected string, where "ok" is followed by the
// record written back and "err" by the message. Later tests build large or deep inputs in code to
// check the nesting limit, long strings and the progress callback. Since the expected strings are
// complete, a change in wording, in column counting or in the writer's member order shows up here.
template <class T>
std::string run(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return "err " + r.error();
  return "ok " + json::to_text(*r);
}

// Each instantiation of run has the same signature whatever record it reads, so a plain function
// pointer lets one table mix record types.
struct Case {
  std::string (*reader)(std::string_view);
  std::string text;
  std::string want;
};

const auto kPair = run<Pair>;
const auto kPairs = run<std::vector<Pair>>;
const auto kRules = run<std::vector<ThinkRule>>;
const auto kRule = run<ThinkRule>;
const auto kJobs = run<ThinkJobs>;
const auto kJob = run<JobPick>;
const auto kCheck = run<ChecklistItem>;
const auto kItem = run<ActionItem>;
const auto kItems = run<std::vector<ActionItem>>;
const auto kTurn = run<ChatTurn>;
const auto kNum = run<Numbers>;
const auto kStrings = run<std::vector<std::string>>;

// What `{"text":"x","done":false}` looks like when written back. Only those two of the twelve
// members are required; the others appear with empty defaults.
const std::string kEmptyItem =
    R"({"text":"x","done":false,"status":"","brief":[],"kind":"","checklist":[],"evidence":"","pack_focus":"",)"
    R"("pack_freedom":"","pack_do":[],"pack":"","owner":""})";

TEST(JsonText, WholeTextAndSyntax) {
  const Case cases[] = {
      {kRules, "", "err EOF while parsing a value at line 1 column 0"},
      {kRules, "   ", "err EOF while parsing a value at line 1 column 3"},
      {kPair, "", "err EOF while parsing a value at line 1 column 0"},
      {kRules, "[] x", "err trailing characters at line 1 column 4"},
      {kRules, "[]\n   ", "ok []"},
      {kRules, " \t\r\n[]", "ok []"},
      {kRules, "\f[]", "err expected value at line 1 column 1"},
      {kRules, "{}", "err invalid type: map, expected a sequence at line 1 column 0"},
      {kRules, "[{},]", "err trailing comma at line 1 column 5"},
      {kRules, "[{}", "err EOF while parsing a list at line 1 column 3"},
      {kRules, "[{},", "err EOF while parsing a value at line 1 column 4"},
      {kRules, "[{} {}]", "err expected `,` or `]` at line 1 column 5"},
      {kRules, "[,{}]", "err expected value at line 1 column 2"},
      {kRules, "null", "err invalid type: null, expected a sequence at line 1 column 4"},
      {kRules, "nul", "err EOF while parsing a value at line 1 column 3"},
      {kRules, "nulx", "err expected ident at line 1 column 4"},
      {kRules, "'a'", "err expected value at line 1 column 1"},
      {kPair, "\xEF\xBB\xBF{}", "err expected value at line 1 column 1"},
      {kPair, R"({"from":"a","to":"b","from":"c"})", "err duplicate field `from` at line 1 column 27"},
      {kPair, R"({"from":"a","to":"b"})", R"(ok {"from":"a","to":"b"})"},
      {kPair, R"({"from":"a","to":"b",})", "err trailing comma at line 1 column 22"},
      {kPair, R"({"from":"a" "to":"b"})", "err expected `,` or `}` at line 1 column 13"},
      {kPair, R"({"from" "a"})", "err expected `:` at line 1 column 9"},
      {kPair, R"({"from")", "err EOF while parsing an object at line 1 column 7"},
      {kPair, R"({"from":"a",)", "err EOF while parsing a value at line 1 column 12"},
      {kPair, R"({"from":"a")", "err EOF while parsing an object at line 1 column 11"},
      {kPair, R"({from:1})", "err key must be a string at line 1 column 2"},
      {kPair, R"({"from":"a)", "err EOF while parsing a string at line 1 column 10"},
      {kPair, "{\"from\":\"a\nb\",\"to\":\"\"}", "err control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {kPair, R"({"from":"a\x","to":""})", "err invalid escape at line 1 column 12"},
      {kPair, R"({"from":"\u00e9\ud83d\ude00\/","to":"\"\\"})", "ok {\"from\":\"é😀/\",\"to\":\"\\\"\\\\\"}"},
      {kPair, R"({"from":"\udc00","to":""})", "err lone leading surrogate in hex escape at line 1 column 15"},
      {kPair, R"({"from":"\ud83dx","to":""})", "err unexpected end of hex escape at line 1 column 16"},
      {kPair, R"({"from":"\u12","to":""})", "err invalid escape at line 1 column 15"},
      {kPair, "{\"from\":\"\xff\",\"to\":\"\"}", "err invalid unicode code point at line 1 column 11"},
      {kPair, R"({"fr\u006fm":"a","to":"b"})", R"(ok {"from":"a","to":"b"})"},
      {kPair, R"({"From":"a","to":"b"})", "err missing field `from` at line 1 column 21"},
      {kPair, R"({"from":null,"to":"b"})", "err invalid type: null, expected a string at line 1 column 12"},
      {kPair, R"({"from":5,"to":"b"})", "err invalid type: integer `5`, expected a string at line 1 column 9"},
      {kPair, R"({"from":[1],"to":"b"})", "err invalid type: sequence, expected a string at line 1 column 8"},
      {kPair, R"({"from":"a","to":"q\"\\"})", R"(ok {"from":"a","to":"q\"\\"})"},
      {kPair, R"("x\ny")", R"(err invalid type: string "x\ny", expected struct Pair at line 1 column 6)"},
      {kPair, R"(["a","b"])", R"(ok {"from":"a","to":"b"})"},
      {kRules, "[\n{},\n{\"id\":5}]", "err invalid type: integer `5`, expected a string at line 3 column 7"},
      {kStrings, "[\"a\",1.5]", "err invalid type: floating point `1.5`, expected a string at line 1 column 8"},
      {kStrings, "[01]", "err invalid number at line 1 column 3"},
      {kStrings, "[-]", "err invalid number at line 1 column 3"},
      {kStrings, "[1.]", "err invalid number at line 1 column 4"},
      {kStrings, "[1e]", "err invalid number at line 1 column 4"},
      {kStrings, "[1e400]", "err number out of range at line 1 column 6"},
  };
  // The input is printed on a mismatch, as the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.text), c.want) << c.text;
}

// A missing member is only known at the end of the record, so its error sits at the closing
// bracket: column 5 for `["a"]`. A duplicate is found as soon as the second key is read, before
// the missing members are noticed, as the `pack_do` row shows. Unknown keys are skipped with their
// whole value and may repeat.
TEST(JsonText, RecordForms) {
  // An array may stop early only where the remaining members have defaults: `["x",false]` is a
  // full ActionItem, while `["x"]` lacks the required second member. One element too many is
  // refused as trailing characters. A default stands in for an absent member but not for null, so
  // `owner` set to null fails. A null does count as a first occurrence, which is why the second
  // `title` is a duplicate.
  const Case cases[] = {
      {kJobs, "{}", "err missing field `organize` at line 1 column 2"},
      {kJobs,
       R"({"organize":{"source":"local","model":"m"},"dictation":["api","d"],"x":{"deep":[[[]]]}})",
       "err missing field `chat` at line 1 column 87"},
      {kJob, R"(["a"])", "err invalid length 1, expected struct JobPick with 2 elements at line 1 column 5"},
      {kJob, R"(["a","b","c"])", "err trailing characters at line 1 column 10"},
      {kJob, R"(["a","b",])", "err trailing comma at line 1 column 10"},
      {kJob, R"(["a","b")", "err EOF while parsing a list at line 1 column 8"},
      {kJob, R"({"source":"weird","model":null})", "err invalid type: null, expected a string at line 1 column 30"},
      {kRule, "[]", R"(ok {"id":"","text":"","enabled":true})"},
      {kRule, R"(["r","t"])", R"(ok {"id":"r","text":"t","enabled":true})"},
      {kRule, R"({"text":"t"})", R"(ok {"id":"","text":"t","enabled":true})"},
      {kRule, R"({"enabled":"false"})", R"(err invalid type: string "false", expected a boolean at line 1 column 18)"},
      {kRule, R"({"enabled":0})", "err invalid type: integer `0`, expected a boolean at line 1 column 12"},
      {kCheck, "[]", "err invalid length 0, expected struct ChecklistItem with 2 elements at line 1 column 2"},
      {kCheck, R"(["s"])", R"(ok {"text":"s","done":false})"},
      {kCheck, R"({"done":true})", "err missing field `text` at line 1 column 13"},
      {kCheck, R"({"text":"a","more":{"x":[1,{"y":null}]},"more":2})", R"(ok {"text":"a","done":false})"},
      {kItem, R"({"text":"x","done":false})", "ok " + kEmptyItem},
      {kItem, "[]", "err invalid length 0, expected struct ActionItem with 12 elements at line 1 column 2"},
      {kItem, R"(["x"])", "err invalid length 1, expected struct ActionItem with 12 elements at line 1 column 5"},
      {kItem, R"(["x",false])", "ok " + kEmptyItem},
      {kItem, R"({"text":"x","done":false,"owner":null})", "err invalid type: null, expected a string at line 1 column 37"},
      {kItem, R"({"text":"x","done":"yes"})", R"(err invalid type: string "yes", expected a boolean at line 1 column 24)"},
      {kItem, R"({"pack_do":[],"pack_do":[]})", "err duplicate field `pack_do` at line 1 column 23"},
      {kItem, R"({"text":"x","done":true,"checklist":[{"done":true}]})",
       "err missing field `text` at line 1 column 50"},
      {kItems, "5", "err invalid type: integer `5`, expected a sequence at line 1 column 1"},
      {kItems, "[5]", "err invalid type: integer `5`, expected struct ActionItem at line 1 column 2"},
      {kTurn, R"(["user","hi"])", R"(ok {"role":"user","text":"hi","proposal":null})"},
      {kTurn, R"({"role":"user","text":"hi","proposal":null})", R"(ok {"role":"user","text":"hi","proposal":null})"},
      {kTurn, R"({"role":"u","text":"t","proposal":"x"})",
       R"(err invalid type: string "x", expected struct NoteProposal at line 1 column 37)"},
      {kTurn, R"({"role":"u"})", "err missing field `text` at line 1 column 12"},
      {kTurn, R"({"role":"u","text":"t","proposal":{"title":null,"title":"a"}})",
       "err duplicate field `title` at line 1 column 55"},
      {kTurn, R"({"role":"u","text":"t","proposal":{"tags":[]}})",
       R"(ok {"role":"u","text":"t","proposal":{"title":null,"summary":null,"action_items":null,"mind_map":null,"tags":[],"category":null}})"},
      {kTurn, R"({"role":"u","text":"t","proposal":{"action_items":[{"text":"a"}]}})",
       "err missing field `done` at line 1 column 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.text), c.want) << c.text;
}

// The form of a number decides its kind before its size is checked. 3.0 and 1e3 are floating point
// and never read as i64, and -0 is treated as -0.0. An integer that is merely too big for the
// member gives "invalid value", as 256 does for u8. Past the u64 range it becomes floating point,
// so 18446744073709551616 gives "invalid type" instead.
TEST(JsonText, NumberKinds) {
  // Underflow and overflow differ: 1e-400 reads as 0.0, while -1e400 is refused. An unset `maybe`
  // is written as null, but an unset note or pair is left out of the output. `maybe` may be absent
  // from an object, yet an array of five elements is refused because it ends just before it.
  const Case cases[] = {
      {kNum, R"({"maybe":null})", R"(ok {"i64":0,"i32":0,"u8":0,"u64":0,"f64":0.0,"maybe":null})"},
      {kNum, R"({})", R"(ok {"i64":0,"i32":0,"u8":0,"u64":0,"f64":0.0,"maybe":null})"},
      {kNum, R"({"i64":-9223372036854775808,"i32":-2147483648,"u8":255,"u64":18446744073709551615,"f64":3,"maybe":7})",
       R"(ok {"i64":-9223372036854775808,"i32":-2147483648,"u8":255,"u64":18446744073709551615,"f64":3.0,"maybe":7})"},
      {kNum, R"({"i64":3.0})", "err invalid type: floating point `3.0`, expected i64 at line 1 column 10"},
      {kNum, R"({"i64":1e3})", "err invalid type: floating point `1000.0`, expected i64 at line 1 column 10"},
      {kNum, R"({"i64":-0})", "err invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
      {kNum, R"({"i64":9223372036854775808})", "err invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {kNum, R"({"i32":5000000000})", "err invalid value: integer `5000000000`, expected i32 at line 1 column 17"},
      {kNum, R"({"u8":256})", "err invalid value: integer `256`, expected u8 at line 1 column 9"},
      {kNum, R"({"u8":-1})", "err invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {kNum, R"({"u64":18446744073709551616})",
       "err invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 27"},
      {kNum, R"({"i64":"5"})", R"(err invalid type: string "5", expected i64 at line 1 column 10)"},
      {kNum, R"({"maybe":"5"})", R"(err invalid type: string "5", expected i32 at line 1 column 12)"},
      {kNum, R"({"f64":1e-7})", R"(ok {"i64":0,"i32":0,"u8":0,"u64":0,"f64":1e-7,"maybe":null})"},
      {kNum, R"({"f64":1e-400})", R"(ok {"i64":0,"i32":0,"u8":0,"u64":0,"f64":0.0,"maybe":null})"},
      {kNum, R"({"f64":-1e400})", "err number out of range at line 1 column 13"},
      {kNum, "[1,2,3,4,5.5]", "err invalid length 5, expected struct Numbers with 8 elements at line 1 column 13"},
      {kNum, R"([1,2,3,4,5.5,null,"n",["a","b"]])",
       R"(ok {"i64":1,"i32":2,"u8":3,"u64":4,"f64":5.5,"maybe":null,"note":"n","pair":{"from":"a","to":"b"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.text), c.want) << c.text;
}

// Every level opens an object and, inside it, a list, so a depth of n nests 2n + 1 brackets with
// the outer list. The opening part of a level is 25 characters long.
std::string nested_map(int depth) {
  std::string s = "[";
  for (int k = 0; k < depth; ++k) s += R"({"label":"n","children":[)";
  for (int k = 0; k < depth; ++k) s += "]}";
  return s + "]";
}

TEST(JsonText, NestingLimit) {
  using Map = std::vector<MindMapNode>;
  // 63 levels give 1 + 126 = 127 open brackets, the deepest nesting that still reads.
  EXPECT_TRUE(json::from_text<Map>(nested_map(63)).ok());
  auto deep = json::from_text<Map>(nested_map(64));
  ASSERT_FALSE(deep.ok());
  // The outer bracket takes one column and 63 full levels take 25 each, so the 64th object opens
  // in column 1577. Its brace is the 128th bracket and is the one refused.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(1 + 63 * 25 + 1));

  // 10,000 levels: refused in a known field, skipped under an unknown key, never a crash.
  std::string brackets = std::string(10000, '[') + std::string(10000, ']');
  // The same column as with 64 levels: reading stops at the limit, however much follows.
  EXPECT_EQ(run<std::vector<MindMapNode>>(nested_map(10000)), "err recursion limit exceeded at line 1 column 1577");
  EXPECT_EQ(run<nlohmann::json>(brackets), "err recursion limit exceeded at line 1 column 128");
  // Under an unknown key the limit does not apply, so 10,000 levels are passed over and the record
  // still reads.
  EXPECT_EQ(run<ChecklistItem>(R"({"text":"a","x":)" + brackets + "}"), R"(ok {"text":"a","done":false})");
  // Skipping still checks syntax: the second brace, in column 18, stands where a key is expected.
  EXPECT_EQ(run<ChecklistItem>(R"({"text":"a","x":)" + std::string(10000, '{') + "}"),
            "err key must be a string at line 1 column 18");
  std::string objects;
  // The same depth made of objects. The `text` that follows must still be found, so the skip has
  // to end exactly at the matching brace.
  for (int k = 0; k < 10000; ++k) objects += R"({"a":)";
  objects += "1" + std::string(10000, '}');
  EXPECT_EQ(run<ChecklistItem>(R"({"x":)" + objects + R"(,"text":"b"})"), R"(ok {"text":"b","done":false})");
  EXPECT_FALSE(json::parse(brackets).ok());
  // The generic parser has the same limit: 127 levels read.
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')).ok());
}

TEST(JsonText, TenMegabytes) {
  // A 10 MB list of texts reads; 10 MB of opening brackets and of an unterminated string fail.
  std::string big = "[";
  std::string item = "\"" + std::string(1000, 'x') + "\"";
  while (big.size() < 10'000'000) {
    // The opening bracket alone has size 1, so the first item gets no comma before it.
    if (big.size() > 1) big += ',';
    big += item;
  }
  big += "]";
  auto r = json::from_text<std::vector<std::string>>(big);
  ASSERT_TRUE(r.ok());
  // An item takes 1,003 bytes with its comma, which makes nearly 10,000 items.
  EXPECT_GT(r->size(), 9000u);
  EXPECT_EQ(json::to_text(*r), big);

  std::string opens(10'000'000, '[');
  // The size makes no difference here, as the 128th bracket ends the read.
  EXPECT_EQ(run<nlohmann::json>(opens), "err recursion limit exceeded at line 1 column 128");
  // A skipped value has no such limit, so the scan goes on to the end: 5 characters of prefix plus
  // 10,000,000 brackets.
  EXPECT_EQ(run<ChecklistItem>(R"({"x":)" + opens), "err EOF while parsing a list at line 1 column 10000005");
  EXPECT_FALSE(json::parse(opens).ok());
  std::string unterminated = "[\"" + std::string(10'000'000, 'y');
  // The opening bracket and quote add 2 to the 10,000,000 characters of the string.
  EXPECT_EQ(run<std::vector<std::string>>(unterminated), "err EOF while parsing a string at line 1 column 10000002");
}

// A reader told to report how far it has read a long string never reads those bytes again:
// with everything before each reported point wiped as it is reported, the values, the
// rejections and their messages are those of the whole text; the points come in order.
TEST(JsonText, WhatIsReportedReadIsNeverReadAgain) {
  // Long enough to pass the reporting step of 1,000,000 bytes three times, as the check on the
  // number of points requires.
  const std::string long_run(3'500'000, 'x');
  const std::string texts[] = {
      R"({"a":")" + long_run + R"(é","b":[1,"two"],"c":")" + long_run + R"(\n\u00e9"})",
      R"({"jsonrpc":"2.0","id":1,"params":{"query":")" + long_run + R"("}})",
      R"({"a":")" + long_run + "\xff" + long_run + R"("})",       // invalid UTF-8 far inside
      R"({"a":")" + long_run + "\xc3" + R"(\u0041"})",            // a lead byte before an escape
      R"({"a":")" + long_run + R"("} x)",                          // trailing characters
      R"({"a":")" + long_run,                                      // never ends
  };
  for (const std::string& text : texts) {
    // The untouched text gives the result that the wiped run has to match.
    auto whole = json::parse(text);
    // A separate copy, because the callback overwrites the very buffer that is being parsed.
    std::string wiped = text;
    std::vector<std::size_t> points;
    auto told = json::parse(
        wiped,
        [&](std::size_t read) {
          points.push_back(read);
          // Zero bytes are not allowed in JSON text, so going back to a wiped part would change
          // the value or the error.
          std::fill(wiped.begin(), wiped.begin() + static_cast<std::ptrdiff_t>(read), '\0');
        },
        1'000'000);
    ASSERT_EQ(told.ok(), whole.ok()) << text.substr(0, 40);
    if (whole.ok())
      EXPECT_EQ(json::dump(*told), json::dump(*whole));
    else
      EXPECT_EQ(told.error(), whole.error());
    EXPECT_GE(points.size(), 3u);
    // Strictly greater: the same point must not be reported twice.
    for (std::size_t i = 1; i < points.size(); ++i) EXPECT_GT(points[i], points[i - 1]);
  }
}

TEST(JsonText, GenericValues) {
  // A generic value accepts a repeated key and the last one wins, whereas a record refuses it as a
  // duplicate. The largest u64 survives unchanged.
  auto v = json::parse(R"( {"b":1,"a":[true,null,-2,1.5,"s"],"b":18446744073709551615} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(json::dump(*v), R"({"a":[true,null,-2,1.5,"s"],"b":18446744073709551615})");
  // The number kinds stay apart: the large value is held as unsigned and -2 as an integer, neither
  // as a floating point number.
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"][2].is_number_integer());
  EXPECT_EQ(json::parse("{} x").error(), "trailing characters at line 1 column 4");
  EXPECT_EQ(json::parse("[1,]").error(), "trailing comma at line 1 column 4");
}

}  // namespace
