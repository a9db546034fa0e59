// The rows the scheduling service's MCP tools answer with: bookings (jobs) with the
// address and the people copied from the field-service product, and day notes. They are
// read from already parsed JSON values, in object or positional form, and never written.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::integrations {

struct AddressSnap {
  std::optional<std::string> street1{};
  std::optional<std::string> city{};
  std::optional<std::string> province{};
  bool operator==(const AddressSnap&) const = default;
};

struct PersonSnap {
  std::string name{};
  bool operator==(const PersonSnap&) const = default;
};

struct BookingRow {
  std::int64_t id = 0;
  std::string title{};
  std::optional<std::string> description{};
  std::string scheduledDate{};
  std::optional<std::string> scheduledEndDate{};
  bool allDay = false;
  std::string status{};
  std::optional<std::int64_t> projectId{};
  std::optional<AddressSnap> jobberAddressSnapshot{};
  std::optional<std::vector<PersonSnap>> jobberAssignedUserSnapshot{};
  bool operator==(const BookingRow&) const = default;
};

struct DayNoteRow {
  std::int64_t id = 0;
  std::string date{};
  std::string note{};
  bool operator==(const DayNoteRow&) const = default;
};

const json::Record<AddressSnap>& json_record(const AddressSnap*);
const json::Record<PersonSnap>& json_record(const PersonSnap*);
const json::Record<BookingRow>& json_record(const BookingRow*);
const json::Record<DayNoteRow>& json_record(const DayNoteRow*);

Result<BookingRow> booking_row_from_value(const nlohmann::json& value);
Result<DayNoteRow> day_note_row_from_value(const nlohmann::json& value);
Result<AddressSnap> address_snap_from_value(const nlohmann::json& value);
Result<PersonSnap> person_snap_from_value(const nlohmann::json& value);

}  // namespace vorda::integrations
