// The records exchanged with the team sync service and read from the scheduling service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/scheduling_records.h"
#include "integrations/team_sync_records.h"

namespace vorda::integrations {
namespace {

using nlohmann::json;

// Checks how shared tasks, shared projects, bookings, day notes and snapshots are converted to and
// from JSON values. Most tests parse a small text, hand the value to a reader and look at either
// the record or the error message; the first one goes the other way and compares dumped text. The
// tables pair an input with a piece of the expected error, an empty piece meaning that the input
// must read. Records are accepted both as objects and as arrays in member order.
TEST(TeamSyncRecords, PushedFormsListEveryMemberInKeyOrder) {
  SharedTask t{"t_1_x", "x", "todo", "human", "proj::team::a", "", "2025-01-01T00:00:00+00:00"};
  // nlohmann::json keeps object keys sorted, so `kind` comes first whatever the member order of
  // the struct. The empty owner is still written, as "".
  EXPECT_EQ(shared_task_to_value(t).dump(),
            R"({"kind":"human","owner":"","project_remote_id":"proj::team::a","remote_id":"t_1_x",)"
            R"("status":"todo","text":"x","updated_at":"2025-01-01T00:00:00+00:00"})");
  SharedProject p{"proj::team::a", "A", "#fff", "T"};
  EXPECT_EQ(shared_project_to_value(p).dump(), R"({"color":"#fff","name":"A","remote_id":"proj::team::a","updated_at":"T"})");
}

// One bad element refuses the whole list. A missing owner reads as "", but a null owner is an
// error. In array form owner is the sixth of seven members, so dropping one element makes the
// length wrong instead of moving `o` into updated_at.
TEST(TeamSyncRecords, TaskListsReadWholeOrNotAtAll) {
  const std::string full = R"("remote_id":"r","text":"x","status":"s","kind":"k","project_remote_id":"p","updated_at":"u")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
    std::string owner;
  } cases[] = {
      {"[{" + full + "}]", "", ""},
      {"[{" + full + R"(,"owner":"Ann","extra":{"n":1}})" + "]", "", "Ann"},
      {"[{" + full + R"(,"owner":null})" + "]", "invalid type: null, expected a string", ""},
      {R"([{"remote_id":"r","text":"x","status":"s","kind":"k","project_remote_id":"p","Updated_At":"u"}])",
       "missing field `updated_at`", ""},
      {R"([["r","x","s","k","p","o","u"]])", "", "o"},
      {R"([["r","x","s","k","p","o"]])", "invalid length", ""},
      {"[{" + full + "}, 5]", "invalid type", ""},
      {R"({"tasks":[]})", "invalid type", ""},
  };
  for (const auto& c : cases) {
    auto r = shared_tasks_from_value(json::parse(c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ((*r)[0].owner, c.owner);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Only part of the message is compared, so a row can name just the kind of failure.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  auto no_color = shared_projects_from_value(json::parse(R"([{"remote_id":"a","name":"A","updated_at":"u"}])"));
  ASSERT_FALSE(no_color.ok());
  EXPECT_EQ(no_color.error(), "missing field `color`");
}

// Absent and null differ by member: title may be left out but not be null, while description and
// projectId may be either. In `[7,"T"]` the description at index 2 may be absent, and the required
// date at index 3 is what fails, hence "invalid length 3" for a two-element array.
TEST(SchedulingRecords, BookingsReadByTheirTable) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"({"id":7,"scheduledDate":"D"})", ""},
      {R"({"id":"7","scheduledDate":"D"})", "invalid type: string \"7\", expected i64"},
      {R"({"id":7.0,"scheduledDate":"D"})", "invalid type: floating point"},
      {R"({"id":7,"title":null,"scheduledDate":"D"})", "invalid type: null"},
      {R"({"id":7,"description":null,"projectId":null,"scheduledDate":"D"})", ""},
      {R"({"id":7})", "missing field `scheduledDate`"},
      {R"({"title":"x"})", "missing field `id`"},
      {R"({"id":7,"scheduled_date":"D","ScheduledDate":"D"})", "missing field `scheduledDate`"},
      {R"({"id":7,"scheduledDate":"D","jobberAddressSnapshot":[1]})", "invalid type: integer `1`"},
      {R"({"id":7,"scheduledDate":"D","jobberAssignedUserSnapshot":[{"name":null}]})", "invalid type: null"},
      {R"([7,"T",null,"D"])", ""},
      {R"([7,"T"])", "invalid length 3, expected struct BookingRow with 10 elements"},
      {R"([7,"T",null,"D",null,false,"",null,null,null,1])", "invalid length 11, expected fewer elements in array"},
      {R"("booking")", "invalid type: string \"booking\", expected struct BookingRow"},
  };
  for (const auto& c : cases) {
    auto r = booking_row_from_value(json::parse(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << ": " << r.error();
    }
  }
  auto plain = booking_row_from_value(json::parse(R"({"id":7,"scheduledDate":"D"})"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, (BookingRow{7, "", std::nullopt, "D"}));

  // The address array stops after two of its three members, and the missing one reads as nullopt.
  // People mix three forms: an object, an empty object giving an empty name, and an array.
  auto full = booking_row_from_value(json::parse(
      R"({"id":1,"scheduledDate":"D","jobberAddressSnapshot":["S",null],)"
      R"("jobberAssignedUserSnapshot":[{"name":"A"},{},["B"]]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->jobberAddressSnapshot, (AddressSnap{"S", std::nullopt, std::nullopt}));
  // This must stop the test when the list is absent, because the next line dereferences the
  // optional.
  ASSERT_TRUE(full->jobberAssignedUserSnapshot);
  EXPECT_EQ(*full->jobberAssignedUserSnapshot, (std::vector<PersonSnap>{{"A"}, {""}, {"B"}}));
}

TEST(SchedulingRecords, DayNotesAndSnapshots) {
  auto n = day_note_row_from_value(json::parse(R"({"id":3,"date":"D"})"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, (DayNoteRow{3, "D", ""}));
  // Here the date at index 1 is already required, so the reported length is 1.
  auto short_note = day_note_row_from_value(json::parse("[3]"));
  ASSERT_FALSE(short_note.ok());
  EXPECT_EQ(short_note.error(), "invalid length 1, expected struct DayNoteRow with 3 elements");
  // The note may be absent, as in the first row, but not null.
  EXPECT_FALSE(day_note_row_from_value(json::parse(R"({"id":3,"date":"D","note":null})")).ok());
  auto city = address_snap_from_value(json::parse(R"({"city":"C"})"));
  ASSERT_TRUE(city.ok());
  EXPECT_EQ(*city, (AddressSnap{std::nullopt, "C", std::nullopt}));
  EXPECT_EQ(*address_snap_from_value(json::parse("[]")), AddressSnap{});
  EXPECT_EQ(person_snap_from_value(json::parse("[]"))->name, "");
}

}  // namespace
}  // namespace vorda::integrations
