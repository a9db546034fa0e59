/*
 * Checks how calendar events, the feed answer that holds them and the error body are read from
 * JSON and written back. Most inputs go through text_line, which reads raw text and reports a line
 * and column, or value_line, which parses to a nlohmann value first and so has no positions to
 * report. Both write a successful record out again, so one string compare covers reading, defaults
 * and key order. The remaining tests call the event's own parse and write functions and must see
 * the same results as the generic ones.
 */
#include <gtest/gtest.h>

#include "records/calendar_event.h"
#include "records/check.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::text_line;
using testing::value_line;

// Holds just the keys that have no default. It is a std::string so that tests can append to it or
// join it into a larger document.
const std::string kMinimal = R"({"id":"e1","title":"Standup","start":"2026-01-01","end":"2026-01-02"})";
// Shows each default: empty strings for kind, source and sourceName, false for allDay, an empty
// list for people and null for the five optional fields. Keys come out in declaration order, so
// kind lands between id and title.
const std::string kMinimalWritten =
    R"({"id":"e1","kind":"","title":"Standup","start":"2026-01-01","end":"2026-01-02","allDay":false,"projectId":null,"projectName":null,"address":null,"people":[],"url":null,"workSummary":null,"source":"","sourceName":""})";

TEST(CalendarEvent, FourRequiredKeysWriteBackAllFourteen) {
  EXPECT_EQ(text_line<CalendarEvent>(kMinimal), "ok " + kMinimalWritten);
  EXPECT_EQ(value_line<CalendarEvent>(kMinimal), "ok " + kMinimalWritten);
  // The named parse and write functions must agree with the generic template path used above.
  auto e = parse_calendar_event_json(kMinimal);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(write_calendar_event_json(*e), kMinimalWritten);
}

TEST(CalendarEvent, ReadsByItsOwnRules) {
  // In array form the slots follow declaration order, so kind takes the second one and five
  // elements are needed to reach end. The reported length is the index of the first required slot
  // that is empty: for ["a"], kind falls back to its default and title at index 2 fails, giving 2.
  // In object form all_day and AllDay are unknown keys and are skipped. A null people reads as an
  // empty list, while null for kind or allDay is an error.
  const Case cases[] = {
      {R"(["a"])", "err invalid length 2, expected struct CalendarEvent with 14 elements at line 1 column 5"},
      {R"([])", "err invalid length 0, expected struct CalendarEvent with 14 elements at line 1 column 2"},
      {R"(["a","k","t","s"])", "err invalid length 4, expected struct CalendarEvent with 14 elements at line 1 column 17"},
      {R"(["a","k","t","s","e"])",
       R"(ok {"id":"a","kind":"k","title":"t","start":"s","end":"e","allDay":false,"projectId":null,"projectName":null,"address":null,"people":[],"url":null,"workSummary":null,"source":"","sourceName":""})"},
      {R"(["a","k","t","s","e",true,7])",
       R"(ok {"id":"a","kind":"k","title":"t","start":"s","end":"e","allDay":true,"projectId":7,"projectName":null,"address":null,"people":[],"url":null,"workSummary":null,"source":"","sourceName":""})"},
      {R"(["a","k","t","s","e",false,null,null,null,null,null,null,"","",1])", "err trailing characters at line 1 column 64"},
      {R"({"id":"e","title":"t","start":"s"})", "err missing field `end` at line 1 column 34"},
      {R"({"id":"e","title":"t","title":"u","start":"s","end":"e"})", "err duplicate field `title` at line 1 column 29"},
      {R"({"id":"e","title":"t","start":"s","end":"e","all_day":true,"AllDay":true,"people":null})",
       R"(ok {"id":"e","kind":"","title":"t","start":"s","end":"e","allDay":false,"projectId":null,"projectName":null,"address":null,"people":[],"url":null,"workSummary":null,"source":"","sourceName":""})"},
      {R"({"id":"e","title":"t","start":"s","end":"e","projectId":1.5})",
       "err invalid type: floating point `1.5`, expected i64 at line 1 column 59"},
      {R"({"id":"e","title":"t","start":"s","end":"e","projectId":"7"})",
       R"(err invalid type: string "7", expected i64 at line 1 column 59)"},
      {R"({"id":"e","title":"t","start":"s","end":"e","kind":null})", "err invalid type: null, expected a string at line 1 column 55"},
      {R"({"id":"e","title":"t","start":"s","end":"e","allDay":null})", "err invalid type: null, expected a boolean at line 1 column 57"},
      {"5", "err invalid type: integer `5`, expected struct CalendarEvent at line 1 column 1"},
      {kMinimal + " \r\n\t", "ok " + kMinimalWritten},
  };
  // The input is streamed into the failure message because the loop gives every row the same
  // source line.
  for (const auto& c : cases) EXPECT_EQ(text_line<CalendarEvent>(c.input), c.expected) << c.input;
  // A parsed array knows its full size, so a fifteenth element is reported as length 15. The text
  // reader stops after the fourteenth and calls the rest trailing characters.
  EXPECT_EQ(value_line<CalendarEvent>(R"(["a"])"), "err invalid length 2, expected struct CalendarEvent with 14 elements");
  EXPECT_EQ(value_line<CalendarEvent>(R"(["a","k","t","s","e",false,null,null,null,null,null,null,"","",1])"),
            "err invalid length 15, expected fewer elements in array");
  // Only whitespace may follow the record, as the last table row shows; a letter there fails the
  // read, and so does empty text.
  EXPECT_FALSE(parse_calendar_event_json(kMinimal + " x").ok());
  EXPECT_FALSE(parse_calendar_event_json("").ok());
}

TEST(CalendarEvent, FullEventRoundTripsInEveryForm) {
  // Each field except allDay holds a non-default value, so the round trips below carry real data
  // for the other thirteen.
  CalendarEvent e{"booking:1", "booking", "Fix roof", "2026-03-01T09:00:00+01:00", "2026-03-01T11:00:00+01:00", false,
                  42, "Roofs", "1 Main St", {"Ann", "Bo"}, "https://x", "shingles", "team", "Work"};
  EXPECT_EQ(*parse_calendar_event_json(write_calendar_event_json(e)), e);
  EXPECT_EQ(*json::from_value<CalendarEvent>(json::to_value(e)), e);
  std::string keys;
  // The value needs a name because items() refers to it during the loop; a temporary could be gone
  // before the first step.
  const nlohmann::json value = json::to_value(e);
  for (auto& [k, v] : value.items()) keys += k + " ";
  // nlohmann objects sort their keys by byte, so this order differs from the declaration order of
  // the text writers.
  EXPECT_EQ(keys, "address allDay end id kind people projectId projectName source sourceName start title url workSummary ");
  // The pretty form keeps declaration order, indents by two spaces, puts list elements on their
  // own lines and ends without a newline.
  EXPECT_EQ(write_calendar_event_pretty(CalendarEvent{.id = "a", .title = "t", .start = "s", .end = "e", .people = {"p"}}),
            "{\n  \"id\": \"a\",\n  \"kind\": \"\",\n  \"title\": \"t\",\n  \"start\": \"s\",\n  \"end\": \"e\",\n"
            "  \"allDay\": false,\n  \"projectId\": null,\n  \"projectName\": null,\n  \"address\": null,\n"
            "  \"people\": [\n    \"p\"\n  ],\n  \"url\": null,\n  \"workSummary\": null,\n  \"source\": \"\",\n"
            "  \"sourceName\": \"\"\n}");
}

TEST(CalendarResp, FeedAnswerAndErrorBody) {
  auto r = json::from_text<CalendarResp>(R"({"timezone":"Europe/Oslo"})");
  ASSERT_TRUE(r.ok());
  // A missing events key gives an empty list, but a null timezone does not fall back to a default.
  EXPECT_TRUE(r->events.empty());
  EXPECT_EQ(json::from_text<CalendarResp>(R"({"timezone":null})").error(),
            "invalid type: null, expected a string at line 1 column 16");
  // Both events carry the id e1 and both are kept, so reading does not merge duplicates.
  auto two = json::from_text<CalendarResp>(R"({"events":[)" + kMinimal + "," + kMinimal + "]}");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->events.size(), 2u);
  EXPECT_EQ(json::from_text<CalendarResp>("5").error(), "invalid type: integer `5`, expected struct CalendarResp at line 1 column 1");
  auto e = json::from_text<ErrorResp>(R"({"message":"no"})");
  ASSERT_TRUE(e.ok());
  // With only message present, the text comes from it. When both fields are set, as in the next
  // check, the first one wins.
  EXPECT_EQ(error_resp_text(*e), "no");
  EXPECT_EQ(error_resp_text(ErrorResp{"bad", "no"}), "bad");
  EXPECT_EQ(json::from_text<ErrorResp>(R"({"error":null})").error(), "invalid type: null, expected a string at line 1 column 13");
}

}  // namespace
}  // namespace vorda::records
