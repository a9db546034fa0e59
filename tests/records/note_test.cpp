/*
 * Checks the full note record, which embeds action items, a mind map and an optional calendar
 * event. Inputs are built by editing one valid note, then read through a parsed nlohmann value, so
 * keys reach the reader in sorted order and errors have no positions. The tests cover defaults,
 * keys that are left out of the output, which error is reported first, the array form and a round
 * trip. Two keys, calendar and kelpwise_note_id, are written only when they hold something.
 */
#include <gtest/gtest.h>

#include "records/check.h"
#include "records/note.h"

namespace vorda::records {
namespace {

using testing::Case;
using testing::value_line;

// The seventeen required keys without the surrounding braces, so that obj can add more keys after
// them. duration_secs is negative on purpose, since it is a signed value and is not clamped.
const std::string kRequired =
    R"("id":"n1","title":"T","created_at":"2026-01-01T00:00:00+00:00","status":"ready","status_message":"",)"
    R"("duration_secs":-3,"transcript":"tr","summary":"su","action_items":[{"text":"a","done":true}],)"
    R"("mind_map":[{"label":"m"}],"audio_path":"","category":"c","session_id":"","pinned":false,"trashed":true,)"
    R"("tags":["x"],"mind_map_confidence":70)";
// The same keys as written back. The nested records gain their own defaults: the action item grows
// from two keys to twelve, and the mind map node gains an empty children list.
const std::string kWrittenRequired =
    R"("id":"n1","title":"T","created_at":"2026-01-01T00:00:00+00:00","status":"ready","status_message":"",)"
    R"("duration_secs":-3,"transcript":"tr","summary":"su","action_items":[{"text":"a","done":true,"status":"","brief":[],"kind":"","checklist":[],"evidence":"","pack_focus":"","pack_freedom":"","pack_do":[],"pack":"","owner":""}],)"
    R"("mind_map":[{"label":"m","children":[]}],"audio_path":"","category":"c","session_id":"","pinned":false,"trashed":true,)"
    R"("tags":["x"],"mind_map_confidence":70)";

// The extra text must be empty or start with a comma, because it is joined straight onto the last
// required key.
std::string obj(const std::string& extra) { return "{" + kRequired + extra + "}"; }

TEST(NoteDetail, RequiredKeysOnlyWriteBackNineteenKeys) {
  // project_id and lens default to empty strings and are always written, unlike the two keys that
  // may be left out.
  EXPECT_EQ(value_line<NoteDetail>(obj("")), "ok {" + kWrittenRequired + R"(,"project_id":"","lens":""})");
  auto n = json::from_value<NoteDetail>(nlohmann::json::parse(obj("")));
  ASSERT_TRUE(n.ok());
  // Seventeen required keys plus project_id and lens make nineteen.
  EXPECT_EQ(nlohmann::json::parse(json::to_text(*n)).size(), 19u);
  EXPECT_FALSE(n->calendar.has_value());
  EXPECT_EQ(note_detail_to_json(*n), json::to_text(*n));
}

TEST(NoteDetail, CalendarAndKelpwiseIdAreWrittenOnlyWhenPresent) {
  // An event with only its required keys; the written form below shows that it gets its own
  // defaults inside a note.
  const std::string ev = R"({"id":"e","title":"Standup","start":"s","end":"e"})";
  const std::string ev_written =
      R"({"id":"e","kind":"","title":"Standup","start":"s","end":"e","allDay":false,"projectId":null,"projectName":null,"address":null,"people":[],"url":null,"workSummary":null,"source":"","sourceName":""})";
  // A null calendar reads as no calendar and its key disappears. An id of one space is kept,
  // because only a truly empty string is left out.
  EXPECT_EQ(value_line<NoteDetail>(obj(R"(,"calendar":null,"kelpwise_note_id":" ")")),
            "ok {" + kWrittenRequired + R"(,"project_id":"","lens":"","kelpwise_note_id":" "})");
  // An empty kelpwise_note_id is dropped on writing, so it cannot be told apart from one that was
  // never given.
  EXPECT_EQ(value_line<NoteDetail>(obj(R"(,"calendar":)" + ev + R"(,"kelpwise_note_id":"")")),
            "ok {" + kWrittenRequired + R"(,"project_id":"","lens":"","calendar":)" + ev_written + "}");
  // When both are present they follow lens, with calendar first.
  EXPECT_EQ(value_line<NoteDetail>(obj(R"(,"calendar":)" + ev + R"(,"kelpwise_note_id":"k","lens":"dev")")),
            "ok {" + kWrittenRequired + R"(,"project_id":"","lens":"dev","calendar":)" + ev_written +
                R"(,"kelpwise_note_id":"k"})");
}

TEST(NoteDetail, ObjectFormErrors) {
  // Parses the valid note, removes one key and returns text again, so each case differs from a
  // good note in one place.
  auto without = [](const std::string& key) {
    auto j = nlohmann::json::parse(obj(""));
    j.erase(key);
    return j.dump();
  };
  // The value is itself JSON text, so a string needs its own quotes: "7" sets a number and
  // R"("x")" sets a string.
  auto with = [](const std::string& key, const std::string& value) {
    auto j = nlohmann::json::parse(obj(""));
    j[key] = nlohmann::json::parse(value);
    return j.dump();
  };
  // Present keys are read before missing ones are looked for, so a bad value beats an absent key.
  // Missing keys are then named in declaration order: with title and tags both gone, title is
  // reported although tags sorts first. Only calendar accepts null; project_id, lens and
  // kelpwise_note_id may be left out but not null. An empty calendar object reports the event's
  // missing id in the same words as a note without one. Lambdas called in place are used where a
  // case needs more than one edit.
  const Case cases[] = {
      {without("pinned"), "err missing field `pinned`"},
      {"{}", "err missing field `id`"},
      {[&] { auto j = nlohmann::json::parse(without("title")); j.erase("tags"); return j.dump(); }(), "err missing field `title`"},
      {with("project_id", "null"), "err invalid type: null, expected a string"},
      {with("lens", "null"), "err invalid type: null, expected a string"},
      {with("kelpwise_note_id", "null"), "err invalid type: null, expected a string"},
      {with("calendar", R"("x")"), R"(err invalid type: string "x", expected struct CalendarEvent)"},
      {with("calendar", "7"), "err invalid type: integer `7`, expected struct CalendarEvent"},
      {with("calendar", "true"), "err invalid type: boolean `true`, expected struct CalendarEvent"},
      {with("calendar", "{}"), "err missing field `id`"},
      {with("duration_secs", "12.0"), "err invalid type: floating point `12.0`, expected i64"},
      {with("duration_secs", "1e2"), "err invalid type: floating point `100.0`, expected i64"},
      {with("duration_secs", "9223372036854775808"), "err invalid value: integer `9223372036854775808`, expected i64"},
      {with("pinned", "1"), "err invalid type: integer `1`, expected a boolean"},
      {with("pinned", R"("true")"), R"(err invalid type: string "true", expected a boolean)"},
      {with("tags", "[1]"), "err invalid type: integer `1`, expected a string"},
      {with("tags", "null"), "err invalid type: null, expected a sequence"},
      {with("action_items", R"(["a"])"), R"(err invalid type: string "a", expected struct ActionItem)"},
      {with("mind_map", R"([{"label":null}])"), "err invalid type: null, expected a string"},
      // The key that sorts first decides: category before title; tags before the missing id.
      {[&] { auto j = nlohmann::json::parse(with("title", "1")); j["category"] = 2; return j.dump(); }(),
       "err invalid type: integer `2`, expected a string"},
      {[&] { auto j = nlohmann::json::parse(with("tags", "null")); j.erase("id"); return j.dump(); }(),
       "err invalid type: null, expected a sequence"},
      {[&] { auto j = nlohmann::json::parse(without("created_at")); j["createdAt"] = "x"; j["Created_at"] = "y"; return j.dump(); }(),
       "err missing field `created_at`"},
      {"null", "err invalid type: null, expected struct NoteDetail"},
      {R"("n")", R"(err invalid type: string "n", expected struct NoteDetail)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_line<NoteDetail>(c.input), c.expected) << c.input;
  // A negative duration is read as it is, not rejected or set to zero.
  auto neg = json::from_value<NoteDetail>(nlohmann::json::parse(with("duration_secs", "-3")));
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(neg->duration_secs, -3);
}

// Returns an array of the first n entries, which stand in the record's declaration order. n must
// be from 0 to 22, the size of elems, since nothing checks it. Entry 21 is the last that fits the
// record, and entry 22 is there only to make the array too long.
std::string positional(int n) {
  const char* elems[] = {R"("n1")", R"("T")", R"("c")", R"("s")", R"("")", "5", R"("tr")", R"("su")", "[]", "[]",
                         R"("")", R"("cat")", R"("")", "true", "false", R"(["t"])", "9", R"("p")", R"("l")", "null",
                         R"("k")", R"("extra")"};
  std::string s = "[";
  // One side has to be a std::string, because two character pointers cannot be added.
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(elems[i]);
  return s + "]";
}

TEST(NoteDetail, PositionalForm) {
  // All slots are filled. The null in slot 20 reads as no calendar and does not shift the id after
  // it.
  auto n21 = json::from_value<NoteDetail>(nlohmann::json::parse(positional(21)));
  ASSERT_TRUE(n21.ok()) << n21.error();
  EXPECT_EQ(n21->kelpwise_note_id, "k");
  EXPECT_FALSE(n21->calendar.has_value());
  EXPECT_EQ(n21->lens, "l");
  // One element fewer leaves out just the last slot, which falls back to an empty string.
  auto n20 = json::from_value<NoteDetail>(nlohmann::json::parse(positional(20)));
  ASSERT_TRUE(n20.ok());
  EXPECT_EQ(n20->kelpwise_note_id, "");
  // Seventeen elements are the minimum: they end at mind_map_confidence, and the four slots after
  // it take defaults.
  auto n17 = json::from_value<NoteDetail>(nlohmann::json::parse(positional(17)));
  ASSERT_TRUE(n17.ok());
  EXPECT_EQ(n17->project_id, "");
  EXPECT_EQ(n17->mind_map_confidence, 9);
  // Sixteen elements stop just short of the last required slot, and the message states the full
  // size of 21, not the minimum of 17.
  EXPECT_EQ(value_line<NoteDetail>(positional(16)), "err invalid length 16, expected struct NoteDetail with 21 elements");
  EXPECT_EQ(value_line<NoteDetail>(positional(22)), "err invalid length 22, expected fewer elements in array");
  // Elements are read in order, so the wrong type in the second slot is reported before the array
  // is found to be too short.
  EXPECT_EQ(value_line<NoteDetail>(R"(["n1",5])"), "err invalid type: integer `5`, expected a string");
}

TEST(NoteDetail, FullRecordRoundTrips) {
  NoteDetail n;
  n.id = "id";
  // The quotes inside the title make the round trip depend on correct escaping.
  n.title = "Title \"q\"";
  n.action_items = {{.text = "a", .checklist = {{"s", true}}}};
  n.mind_map = {{"r", {{"c", {}}}}};
  n.tags = {"t1", "t2"};
  // Setting the calendar and the id below makes the writer emit both optional keys, so the
  // comparison covers them too. Designated initializers must follow the declaration order of the
  // event's fields.
  n.calendar = CalendarEvent{.id = "e", .title = "t", .start = "s", .end = "e", .projectId = 3, .people = {"ann"}};
  n.kelpwise_note_id = "kw";
  // Goes through written text, not a value built in memory, so the writer and the reader are
  // tested against each other.
  auto back = json::from_value<NoteDetail>(nlohmann::json::parse(json::to_text(n)));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, n);
}

}  // namespace
}  // namespace vorda::records
