/*
 * Ties JSON keys to the members of the row types, so that the `*_from_value` functions can turn a
 * parsed value into a row or an error. Each table is a function-local static: it is built once, on
 * the first call, with initialization that C++ makes thread-safe, and the returned reference stays
 * valid afterwards. The pointer parameter is unnamed and never read; its type alone picks the
 * overload.
 */
#include "integrations/scheduling_records.h"

namespace vorda::integrations {

const json::Record<AddressSnap>& json_record(const AddressSnap*) {
  using A = AddressSnap;
  // Rows may also come in positional form, without keys, so the order of the fields matters as
  // well as their names.
  static const json::Record<A> r{"AddressSnap",
                                 {
                                     json::field("street1", &A::street1, json::defaulted),
                                     json::field("city", &A::city, json::defaulted),
                                     json::field("province", &A::province, json::defaulted),
                                 }};
  return r;
}

const json::Record<PersonSnap>& json_record(const PersonSnap*) {
  static const json::Record<PersonSnap> r{"PersonSnap", {json::field("name", &PersonSnap::name, json::defaulted)}};
  return r;
}

const json::Record<BookingRow>& json_record(const BookingRow*) {
  using B = BookingRow;
  // Only `id` and `scheduledDate` lack the `defaulted` mark, so their initial values, 0 and the
  // empty text, are not offered for a missing key. The address and the people are records
  // themselves, which ties this table to the two above.
  static const json::Record<B> r{"BookingRow",
                                 {
                                     json::field("id", &B::id),
                                     json::field("title", &B::title, json::defaulted),
                                     json::field("description", &B::description, json::defaulted),
                                     json::field("scheduledDate", &B::scheduledDate),
                                     json::field("scheduledEndDate", &B::scheduledEndDate, json::defaulted),
                                     json::field("allDay", &B::allDay, json::defaulted),
                                     json::field("status", &B::status, json::defaulted),
                                     json::field("projectId", &B::projectId, json::defaulted),
                                     json::field("jobberAddressSnapshot", &B::jobberAddressSnapshot, json::defaulted),
                                     json::field("jobberAssignedUserSnapshot", &B::jobberAssignedUserSnapshot,
                                                 json::defaulted),
                                 }};
  return r;
}

const json::Record<DayNoteRow>& json_record(const DayNoteRow*) {
  using D = DayNoteRow;
  // A day note may lack its text, but `id` and `date` are not marked `defaulted`.
  static const json::Record<D> r{"DayNoteRow",
                                 {
                                     json::field("id", &D::id),
                                     json::field("date", &D::date),
                                     json::field("note", &D::note, json::defaulted),
                                 }};
  return r;
}

// These wrappers convert one value at a time, so a caller walking a list can deal with a malformed
// row by itself and keep the others.
Result<BookingRow> booking_row_from_value(const nlohmann::json& value) { return json::from_value<BookingRow>(value); }
Result<DayNoteRow> day_note_row_from_value(const nlohmann::json& value) { return json::from_value<DayNoteRow>(value); }
Result<AddressSnap> address_snap_from_value(const nlohmann::json& value) {
  return json::from_value<AddressSnap>(value);
}
Result<PersonSnap> person_snap_from_value(const nlohmann::json& value) { return json::from_value<PersonSnap>(value); }

}  // namespace vorda::integrations
