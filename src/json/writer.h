// Compact JSON writing: strings, numbers and whole parsed values, under one set of rules.
//
// - Strings: `"` and `\` escaped with a backslash; U+0000..U+001F as \b \t \n \f \r or \u00xx
//   (lowercase hex); everything else, "/" , U+007F and non-ASCII included, written as is.
//   Invalid UTF-8 is replaced by U+FFFD (one per maximal ill-formed subpart).
// - Floats: the shortest text that reads back to the same value; whole values keep ".0";
//   magnitudes in [0.00001, 1e16) in plain decimal, others as 1e-7, 2.5e-6, 1e+16, 1e+21;
//   NaN and infinities as null.
// - No white space anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorda::json {

void write_string(std::string& out, std::string_view s);
// The inside of that string (no quotes), handed on in pieces of at most `piece_bytes` as it is
// written, so that a long text is escaped without a copy of its own; `sink` answers false to
// stop early (the writer has nowhere to put the rest). Whether every piece was taken.
bool write_string_body(std::string_view s, std::size_t piece_bytes, const std::function<bool(std::string_view)>& sink);
namespace detail {
// The inside of that string as written on a processor without SSSE3 (the tests compare both
// ways of escaping on any processor).
std::string escaped_without_ssse3(std::string_view s);
}  // namespace detail
void write_bool(std::string& out, bool b);
void write_int(std::string& out, std::int64_t v);
void write_uint(std::string& out, std::uint64_t v);
// A finite double in the float form above; a non-finite one as null.
void write_f64(std::string& out, double v);
// The same for a 32-bit float (shortest text that reads back as the same float).
void write_f32(std::string& out, float v);
// The float form alone ("1.0", "1e-7"); "null" for a non-finite value.
std::string format_f64(double v);

// A parsed JSON value as compact text: object keys in the value's own (byte) order, numbers as
// the value holds them (unsigned, negative, float). Iterative: any depth is fine.
void write_value(std::string& out, const nlohmann::json& v);
std::string dump(const nlohmann::json& v);
// The same for values that keep their keys in insertion order (protocol envelopes).
void write_value(std::string& out, const nlohmann::ordered_json& v);
std::string dump(const nlohmann::ordered_json& v);
// The same with two-space indentation: each member or element on a line of its own, one
// level deeper per nesting, ": " after keys, empty objects and arrays as {} and [], no line
// break at the end.
std::string dump_pretty(const nlohmann::json& v);
std::string dump_pretty(const nlohmann::ordered_json& v);
// Re-lays compact JSON text (as the writers here produce it) in that pretty form.
std::string pretty(std::string_view compact);

// Writes that pretty form as it goes, with no value built to hold what it says: the bytes
// dump_pretty gives the value written the same way. Members come in the order they are
// written, so the keys of an object meant as a nlohmann::json must be written in byte order.
// Each value goes after a key inside an object, or as an element inside an array, or as the
// whole text.
class PrettyWriter {
 public:
  PrettyWriter& begin_object();
  PrettyWriter& end_object();
  PrettyWriter& begin_array();
  PrettyWriter& end_array();
  PrettyWriter& key(std::string_view k);
  PrettyWriter& string(std::string_view s);
  PrettyWriter& integer(std::int64_t v);
  PrettyWriter& boolean(bool b);
  PrettyWriter& null();
  // An array of strings.
  PrettyWriter& strings(const std::vector<std::string>& items);
  // A whole value, laid out at the depth it is written at.
  PrettyWriter& value(const nlohmann::json& v);
  // The text written (the writer is empty afterwards).
  std::string take();

 private:
  // Before an element or a key: the comma after the one before, and its own line.
  void next_in_container();

  std::string out_;
  std::vector<bool> empty_;  // each open container: nothing in it yet
  bool after_key_ = false;
};

}  // namespace vorda::json
