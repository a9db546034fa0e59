/*
 * Checks how stored settings are read from JSON and written back, down to the exact text and error
 * position. text_line and value_line turn a decode into one line that starts with "ok" or "err",
 * which lets most cases sit in tables. Reading from text reports a line and column, while reading
 * from a parsed value does not, and the two also word an overlong array differently. Records
 * accept an object or a positional array, but are written as objects.
 */
#include <gtest/gtest.h>

#include "records/check.h"
#include "records/settings.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::text_line;
using testing::value_line;

// Chat is given as an array here and comes out as an object in the written form below. The capital
// in "Local" must survive, since reading does not check or correct the source name.
const std::string kJobs =
    R"({"organize":{"source":"local","model":"m"},"chat":["api","gpt"],"dictation":{"source":"cloud","model":""},"transcribe":{"source":"Local","model":""}})";
const std::string kJobsWritten =
    R"({"organize":{"source":"local","model":"m"},"chat":{"source":"api","model":"gpt"},"dictation":{"source":"cloud","model":""},"transcribe":{"source":"Local","model":""}})";

TEST(ThinkJobs, ReadsFromTextAndValues) {
  const std::string pick = R"({"source":"a","model":""})";
  // A missing field is reported at the closing brace, and the first one missing in member order is
  // named: with transcribe alone present, that is organize. The unknown key x is skipped. Columns
  // follow from the length of pick, which is 25: four picks, three commas and the opening bracket
  // make 104, the next comma is 105, and the fifth pick starts at 106, where the text reader
  // stops.
  const Case cases[] = {
      {kJobs, "ok " + kJobsWritten},
      {"{}", "err missing field `organize` at line 1 column 2"},
      {R"({"organize":)" + pick + R"(,"chat":)" + pick + R"(,"dictation":)" + pick + R"(,"x":1})",
       "err missing field `transcribe` at line 1 column 115"},
      {R"({"transcribe":)" + pick + "}", "err missing field `organize` at line 1 column 40"},
      {R"({"organize":)" + pick + R"(,"dictation":)" + pick + "}", "err missing field `chat` at line 1 column 76"},
      {R"({"organize":null})", "err invalid type: null, expected struct JobPick at line 1 column 16"},
      {R"({"organize":"local"})", R"(err invalid type: string "local", expected struct JobPick at line 1 column 19)"},
      {R"({"organize":{"source":"a","model":null}})", "err invalid type: null, expected a string at line 1 column 38"},
      {R"({"organize":["a"]})", "err invalid length 1, expected struct JobPick with 2 elements at line 1 column 17"},
      {R"({"organize":["a","b","c"]})", "err trailing characters at line 1 column 22"},
      {"[" + pick + "," + pick + "," + pick + "]", "err invalid length 3, expected struct ThinkJobs with 4 elements at line 1 column 79"},
      {"[" + pick + "," + pick + "," + pick + "," + pick + "," + pick + "]", "err trailing characters at line 1 column 106"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<ThinkJobs>(c.input), c.expected) << c.input;
  // The parsed array's size is known, so the error gives the full length 5, where the text reader
  // can only say that characters follow the fourth element.
  EXPECT_EQ(value_line<ThinkJobs>("[" + pick + "," + pick + "," + pick + "," + pick + "," + pick + "]"),
            "err invalid length 5, expected fewer elements in array");
  EXPECT_EQ(value_line<ThinkJobs>(R"({"organize":5})"), "err invalid type: integer `5`, expected struct JobPick");
  EXPECT_EQ(value_line<ThinkJobs>(R"("x")"), R"(err invalid type: string "x", expected struct ThinkJobs)");
  EXPECT_EQ(think_jobs_to_json(*parse_think_jobs_json(kJobs)), kJobsWritten);
  EXPECT_EQ(parse_think_jobs_json("{}").error(), "missing field `organize` at line 1 column 2");
}

TEST(ThinkJobs, UnknownSourceStaysApartFromCloud) {
  // The match is exact, with no trimming and no case folding. "Local" and "cloud " are therefore
  // Unknown, and a misspelled local source is not taken for the hosted service.
  EXPECT_EQ(job_source_kind("local"), JobSource::Local);
  EXPECT_EQ(job_source_kind("api"), JobSource::Api);
  EXPECT_EQ(job_source_kind("cloud"), JobSource::Cloud);
  for (const char* s : {"Local", "", "cloud ", "lcoal"}) EXPECT_EQ(job_source_kind(s), JobSource::Unknown) << s;

  // An empty setting is the product's default: every job on the hosted service.
  auto fresh = read_think_jobs_setting(" \n");
  EXPECT_FALSE(fresh.damaged);
  EXPECT_EQ(fresh.jobs, default_think_jobs());
  EXPECT_EQ(fresh.jobs.organize.source, "cloud");
  // A setting that was never stored and one holding only whitespace are both treated as empty, and
  // neither counts as damaged.
  auto none = read_think_jobs_setting(std::nullopt);
  EXPECT_FALSE(none.damaged);
  // A damaged setting shows as the default, but says so.
  auto damaged = read_think_jobs_setting("{\"organize\":");
  EXPECT_TRUE(damaged.damaged);
  EXPECT_EQ(damaged.jobs, default_think_jobs());
  // The ideographic space U+3000 is not JSON whitespace, so it has to be trimmed before the text
  // reaches the parser, or this setting would read as damaged.
  auto stored = read_think_jobs_setting("  " + kJobs + "\u3000");
  EXPECT_FALSE(stored.damaged);
  EXPECT_EQ(stored.jobs.chat, (JobPick{"api", "gpt"}));
}

TEST(ThinkRule, EveryKeyDefaultsAndEnabledDefaultsToTrue) {
  // A short array is fine here, unlike for JobPick, because each member has a default. The flag is
  // not converted from other types: 0 and "false" are errors, so a rule cannot be switched off by
  // a value that merely looks false.
  const Case cases[] = {
      {"[]", R"(ok {"id":"","text":"","enabled":true})"},
      {"{}", R"(ok {"id":"","text":"","enabled":true})"},
      {R"({"text":"t"})", R"(ok {"id":"","text":"t","enabled":true})"},
      {R"(["a","b"])", R"(ok {"id":"a","text":"b","enabled":true})"},
      {R"({"enabled":false})", R"(ok {"id":"","text":"","enabled":false})"},
      {R"({"enabled":0})", "err invalid type: integer `0`, expected a boolean at line 1 column 12"},
      {R"({"enabled":"false"})", R"(err invalid type: string "false", expected a boolean at line 1 column 18)"},
      {R"(["a","b",true,1])", "err trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<ThinkRule>(c.input), c.expected) << c.input;
  EXPECT_EQ(value_line<ThinkRule>("[]"), R"(ok {"id":"","text":"","enabled":true})");
  // Three members and four elements: the value reader reports the length, where the text reader
  // above points at column 15, the start of the fourth element.
  EXPECT_EQ(value_line<ThinkRule>(R"(["a","b",true,1])"), "err invalid length 4, expected fewer elements in array");

  EXPECT_EQ(parse_think_rules_json("[] x").error(), "trailing characters at line 1 column 4");
  // The wrong opening brace is reported at column 0, before it is consumed. A wrong scalar is
  // reported at its last character instead, like the null that ends at column 16 in the organize
  // case.
  EXPECT_EQ(parse_think_rules_json("{}").error(), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(parse_think_rules_json("[{},]").error(), "trailing comma at line 1 column 5");
  // Whitespace after the list is allowed, while the x two checks above is not.
  EXPECT_TRUE(parse_think_rules_json("[]\n  ")->empty());
  // The quotes and the newline in the second rule must be escaped on writing and restored on
  // reading for the round trip to hold.
  std::vector<ThinkRule> rules{{"r1", "Be brief", false}, {"r2", "say \"hi\"\n", true}};
  EXPECT_EQ(think_rules_to_json(rules),
            R"([{"id":"r1","text":"Be brief","enabled":false},{"id":"r2","text":"say \"hi\"\n","enabled":true}])");
  EXPECT_EQ(*parse_think_rules_json(think_rules_to_json(rules)), rules);
  EXPECT_EQ(json::from_value<std::vector<ThinkRule>>(nlohmann::json::parse("null")).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(json::from_value<std::vector<ThinkRule>>(nlohmann::json::parse("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(json::from_value<std::vector<ThinkRule>>(nlohmann::json::parse("[5]")).error(),
            "invalid type: integer `5`, expected struct ThinkRule");
  EXPECT_TRUE(json::from_value<std::vector<ThinkRule>>(nlohmann::json::parse("[]"))->empty());
}

TEST(MicInputSettings, CamelCaseKeysOnly) {
  // Snake case keys are unknown and so skipped, which leaves all four members missing. The first
  // is reported at the closing brace, column 87. Empty strings are valid values, but null is not,
  // and an array must supply all four.
  const Case cases[] = {
      {R"({"dictation_device_id":"a","dictation_label":"b","live_device_id":"c","live_label":"d"})",
       "err missing field `dictationDeviceId` at line 1 column 87"},
      {R"({"dictationDeviceId":"","dictationLabel":"","liveDeviceId":"","liveLabel":""})",
       R"(ok {"dictationDeviceId":"","dictationLabel":"","liveDeviceId":"","liveLabel":""})"},
      {R"(["a","b","c"])", "err invalid length 3, expected struct MicInputSettings with 4 elements at line 1 column 13"},
      {R"({"dictationDeviceId":null})", "err invalid type: null, expected a string at line 1 column 25"},
      {R"("mic")", R"(err invalid type: string "mic", expected struct MicInputSettings at line 1 column 5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_line<MicInputSettings>(c.input), c.expected) << c.input;
  MicInputSettings m{"d1", "Desk mic", "d2", "Headset"};
  EXPECT_EQ(mic_input_settings_to_json(m),
            R"({"dictationDeviceId":"d1","dictationLabel":"Desk mic","liveDeviceId":"d2","liveLabel":"Headset"})");
  EXPECT_EQ(*parse_mic_input_settings_json(mic_input_settings_to_json(m)), m);
  // A capital first letter is enough to make the key unknown.
  EXPECT_EQ(value_line<MicInputSettings>(R"({"DictationDeviceId":"a"})"), "err missing field `dictationDeviceId`");
}

TEST(PairAndDictFile, ReadFromText) {
  // The repeated key is caught at the end of its name, column 27, before its value is read. This
  // needs the text reader, since a parsed nlohmann object holds one value per key and the repeat
  // would be gone.
  EXPECT_EQ(text_line<Pair>(R"({"from":"a","to":"b","from":"c"})"), "err duplicate field `from` at line 1 column 27");
  EXPECT_EQ(text_line<Pair>(R"({"from":"a"})"), "err missing field `to` at line 1 column 12");
  EXPECT_EQ(text_line<Pair>(R"(["a","b"])"), R"(ok {"from":"a","to":"b"})");
  // Both members of a pair are required, in the array form as well as in the object form.
  EXPECT_EQ(text_line<Pair>(R"(["a"])"), "err invalid length 1, expected struct Pair with 2 elements at line 1 column 5");

  auto empty = parse_dict_file_json("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, DictFile{});
  // Replacements use the object form and phrases the array form, and both read as the same pair
  // type.
  auto full = parse_dict_file_json(
      "{\n  \"vocabulary\": [\"Vorda\"],\n  \"replacements\": [{\"from\":\"vortex\",\"to\":\"Vorda\"}],\n"
      "  \"phrases\": [[\"a b\",\"ab\"]],\n  \"shipped_cleared\": true\n}\n");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, (DictFile{{"Vorda"}, {{"vortex", "Vorda"}}, {{"a b", "ab"}}, true}));
  // The key may be left out, as the empty object above shows, but once it is there it must hold a
  // boolean.
  EXPECT_EQ(parse_dict_file_json(R"({"shipped_cleared":null})").error(),
            "invalid type: null, expected a boolean at line 1 column 23");
  EXPECT_EQ(parse_dict_file_json(R"({"vocabulary":["a",1]})").error(),
            "invalid type: integer `1`, expected a string at line 1 column 20");
  // The position is the closing brace of the second pair, where to is found missing, and the good
  // pair before it does not save the file.
  EXPECT_EQ(parse_dict_file_json(R"({"replacements":[{"from":"a","to":"b"},{"from":"c"}]})").error(),
            "missing field `to` at line 1 column 51");
  // A byte order mark is not skipped, so a file that starts with one fails on its first character.
  EXPECT_EQ(parse_dict_file_json("\xEF\xBB\xBF{}").error(), "expected value at line 1 column 1");
  EXPECT_EQ(json::to_text(std::vector<Pair>{{"a", "b"}}), R"([{"from":"a","to":"b"}])");
}

}  // namespace
}  // namespace vorda::records
