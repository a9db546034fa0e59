/*
 * Checks how tool arguments are read into parameter records and how those records are described as
 * JSON schemas. Both start from a RecordSpec: read_record checks an argument object against it and
 * gives the first error, the typed *_from_args readers fill a struct, and record_schema builds the
 * published schema. The messages are compared word for word, and one schema byte for byte, so a
 * change in wording or member order fails here. The tests need no database and share no state
 * beyond the cached specs and schemas.
 */
#include <gtest/gtest.h>

#include <set>

#include "mcp/params.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

json parse(const char* s) { return json::parse(s); }

// One row of the table below: the record to read, the argument text and the expected outcome. spec
// is a function, called only when the row is run.
struct ReadCase {
  const RecordSpec& (*spec)();
  const char* args;
  const char* error;  // nullptr: reads
};

TEST(McpParams, ReadingErrorsCarryTheExactMessages) {
  // Numbers are judged by how they parse: 10.0 and 1e1 are floating point although whole, and
  // 18446744073709551616 is one past the largest 64-bit unsigned value, so it becomes a double
  // too. 9223372036854775808 still parses as an integer, so for i64 the value is wrong, not the
  // type. With several faults the earlier field is reported, as with limit before project. Null
  // passes for an optional field such as limit, but not for query or for the tags of an update.
  const ReadCase cases[] = {
      {recent_params_spec, R"({"limit":10.0})", "invalid type: floating point `10.0`, expected usize"},
      {recent_params_spec, R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {recent_params_spec, R"({"limit":"10"})", "invalid type: string \"10\", expected usize"},
      {recent_params_spec, R"({"limit":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize"},
      {recent_params_spec, R"({"limit":1e1})", "invalid type: floating point `10.0`, expected usize"},
      {recent_params_spec, R"({"limit":true,"project":5})", "invalid type: boolean `true`, expected usize"},
      {recent_params_spec, R"({"limit":null,"project":5})", "invalid type: integer `5`, expected a string"},
      {live_context_params_spec, R"({"minutes":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {live_context_params_spec, R"({"minutes":[1]})", "invalid type: sequence, expected u64"},
      {search_params_spec, R"({"kelpwise_project_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {search_params_spec, R"({"kelpwise_project_id":{}})", "invalid type: map, expected i64"},
      {search_params_spec, R"({"kelpwiseProjectId":null,"kelpwise_project_id":1})",
       "duplicate field `kelpwise_project_id`"},
      {search_params_spec, R"({"query":null})", "invalid type: null, expected a string"},
      {get_note_params_spec, R"({})", "missing field `id`"},
      {get_note_params_spec, R"({"ID":"x"})", "missing field `id`"},
      {get_note_params_spec, R"({"id":null})", "invalid type: null, expected a string"},
      {get_note_params_spec, R"({"id":"a\"b\\c\nd\te\r\u0000f\u001b"})", nullptr},
      {set_note_pinned_params_spec, R"({"pinned":"true"})", "invalid type: string \"true\", expected a boolean"},
      {set_note_pinned_params_spec, R"({"pinned":1})", "invalid type: integer `1`, expected a boolean"},
      {set_note_pinned_params_spec, R"({"id":5,"pinned":"x"})", "invalid type: integer `5`, expected a string"},
      {set_note_pinned_params_spec, R"({})", "missing field `id`"},
      {set_note_pinned_params_spec, R"({"id":"n"})", "missing field `pinned`"},
      {update_note_tags_params_spec, R"({"id":"n","tags":"a"})", "invalid type: string \"a\", expected a sequence"},
      {update_note_tags_params_spec, R"({"id":"n","tags":["a",3]})", "invalid type: integer `3`, expected a string"},
      {update_note_tags_params_spec, R"({"id":"n","tags":null})", "invalid type: null, expected a sequence"},
      {update_note_tags_params_spec, R"({"id":"n","tags":[]})", nullptr},
      {save_note_params_spec, R"({"title":"","summary":"","tags":null})", nullptr},
      {save_note_params_spec, R"({"summary":"s"})", "missing field `title`"},
      {action_status_params_spec, R"({"note_id":"n"})", "missing field `text`"},
      {graph_params_spec, R"({})", nullptr},
      {add_project_params_spec, R"({"name":"x","aliases":[" a ",""],"other":{"deep":[1,2]}})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = read_record(c.spec(), parse(c.args));
    // The rows share one loop, so the trace names the record and arguments of the row that failed.
    SCOPED_TRACE(std::string(c.spec().name) + " " + c.args);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      // The error is asked for only when reading failed, since a successful result has none to
      // give.
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    }
  }
}

TEST(McpParams, DescribesStringsWithEscapes) {
  EXPECT_EQ(describe_json_value(json("a\"b\\c\nd\te\r" + std::string(1, '\0') + "\x1b")),
            "string \"a\\\"b\\\\c\\nd\\te\\r\\0\\u{1b}\"");
  // The smallest 64-bit integer is written as a subtraction because its positive counterpart
  // doesn't fit in a long long.
  EXPECT_EQ(describe_json_value(json(-9223372036854775807LL - 1)), "integer `-9223372036854775808`");
  EXPECT_EQ(describe_json_value(json(0.1)), "floating point `0.1`");
  EXPECT_EQ(describe_json_value(json(false)), "boolean `false`");
}

TEST(McpParams, TypedReadersFillTheRecords) {
  // Null arguments read like an empty object: query takes its default, the empty string, and the
  // optional fields stay unset.
  auto s = search_params_from_args(nullptr);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->query, "");
  EXPECT_FALSE(s->limit || s->brain || s->project || s->job || s->kelpwise_project_id);

  // kelpwiseProjectId is accepted as a second name for kelpwise_project_id; the table above shows
  // that giving both is a duplicate, even when one is null. A limit of 0 is a value that was
  // given, not a missing one.
  s = search_params_from_args(parse(R"({"kelpwiseProjectId":42,"limit":0,"query":"q"})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->kelpwise_project_id, 42);
  EXPECT_EQ(s->limit, 0u);
  EXPECT_EQ(s->query, "q");

  s = search_params_from_args(parse(R"({"kelpwise_project_id":-9223372036854775808})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s->kelpwise_project_id, INT64_MIN);

  // The last of repeated keys is the one read (the parsed object keeps it).
  auto g = get_note_params_from_args(parse(R"({"id":"first","id":"second","extra":null})"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->id, "second");

  // The readers change nothing: the blanks around the id, the name and the alias survive, so any
  // trimming has to happen in the tools.
  auto u = update_project_params_from_args(parse(R"({"id":" p ","name":" N ","aliases":["b"," a"]})"));
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->id, " p ");
  EXPECT_EQ(u->name, " N ");
  EXPECT_EQ(*u->aliases, (std::vector<std::string>{"b", " a"}));
  EXPECT_FALSE(u->brain_id);

  auto p = set_note_pinned_params_from_args(parse(R"({"id":"n","pinned":true})"));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->pinned);

  // The largest u64 has to arrive whole; passing it through a signed integer or a double would
  // change it.
  auto l = live_context_params_from_args(parse(R"({"minutes":18446744073709551615})"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(*l->minutes, UINT64_MAX);

  // Only null stands in for an object. Any other type, here an array, is refused with the name of
  // the record.
  EXPECT_EQ(get_note_params_from_args(json::array()).error(), "invalid type: sequence, expected struct GetNoteParams");
}

TEST(McpParams, EmptyObjectReadsOnlyRecordsWithoutRequiredKeys) {
  // The records that have no required key. One that gains its first required key has to leave this
  // set.
  const std::set<std::string_view> readable = {"SearchParams", "RecentParams", "LiveContextParams",
                                               "OpenActionsParams", "GraphParams"};
  auto specs = all_record_specs();
  // Pins the number of records, so adding one fails here until the count, and if needed the set
  // above, is updated.
  ASSERT_EQ(specs.size(), 22u);
  for (const RecordSpec* spec : specs) {
    auto r = read_record(*spec, json::object());
    EXPECT_EQ(r.ok(), readable.count(spec->name) == 1) << spec->name;
    if (!r.ok()) {
      // Fields are checked in declared order, so an empty object is refused over the first one.
      // This holds only while each record with required keys declares a required key first.
      EXPECT_EQ(r.error(), "missing field `" + std::string(spec->fields[0].key) + "`");
    }
  }
}

TEST(McpParams, GetAudioSchemaIsTheWorkedExample) {
  // In nlohmann's brace lists, a list of pairs that each start with a string becomes an object,
  // and any other list an array; so {"id"} after "required" is the array ["id"].
  json expected = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"properties",
       {{"id", {{"description", "Note id whose recording should be read."}, {"type", "string"}}},
        {"part",
         {{"default", nullptr},
          {"description", "Zero-based recording part (default 0)."},
          {"format", "uint"},
          {"minimum", 0},
          {"nullable", true},
          {"type", "integer"}}}}},
      {"required", {"id"}},
      {"title", "GetAudioParams"},
      {"type", "object"}};
  EXPECT_EQ(record_schema(get_audio_params_spec()), expected);
  // The comparison above ignores how the text is written; this one also fixes member order and
  // spacing as clients receive them.
  EXPECT_EQ(record_schema(get_audio_params_spec()).dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"id":{"description":"Note id whose recording should be read.","type":"string"},"part":{"default":null,"description":"Zero-based recording part (default 0).","format":"uint","minimum":0,"nullable":true,"type":"integer"}},"required":["id"],"title":"GetAudioParams","type":"object"})");
}

TEST(McpParams, SearchAndListSchemas) {
  const json& s = record_schema(search_params_spec());
  // When no key is required, the member is left out instead of being written as an empty array.
  EXPECT_FALSE(s.contains("required"));
  EXPECT_EQ(s["properties"].size(), 6u);
  EXPECT_EQ(s["properties"]["query"], (json{{"default", ""},
                                             {"description",
                                              "What to look for (keywords or a natural-language description).\nOmit "
                                              "with `job` or `kelpwise_project_id` to list notes for a job."},
                                             {"type", "string"}}));
  EXPECT_EQ(s["properties"]["kelpwise_project_id"]["format"], "int64");
  // A signed field has no minimum, unlike the unsigned part in the schema above, which starts at
  // 0.
  EXPECT_FALSE(s["properties"]["kelpwise_project_id"].contains("minimum"));
  // The second name is still read but not advertised, so the six properties are one for each
  // field.
  EXPECT_FALSE(s["properties"].contains("kelpwiseProjectId"));
  // An optional list is described as nullable with a null default, which lets a caller leave it
  // out.
  EXPECT_EQ(record_schema(update_project_params_spec())["properties"]["aliases"],
            (json{{"default", nullptr},
                  {"description", "Replacement aliases list."},
                  {"items", {{"type", "string"}}},
                  {"nullable", true},
                  {"type", "array"}}));
  // JSON arrays compare in order, so this also checks that the required keys follow the record and
  // are not sorted.
  EXPECT_EQ(record_schema(action_status_params_spec())["required"], (json{"note_id", "text", "status"}));
  EXPECT_EQ(record_schema(live_context_params_spec())["properties"]["minutes"]["format"], "uint64");
  // The cache hands out one object per record.
  EXPECT_EQ(&record_schema(remove_brain_params_spec()), &record_schema(remove_brain_params_spec()));
}

}  // namespace
}  // namespace vorda::mcp
