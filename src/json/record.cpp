/*
 * Reads and writes C++ records by walking a table of fields, and words the errors for input that
 * does not fit. The engine sees a record only as an untyped pointer; each table entry brings the
 * operations for its own member. Records are read from text or from a parsed value, as an object
 * matched by key or an array matched by position. Members are filled as they are met, so a failed
 * read can leave a record partly changed.
 */
#include "json/record.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace vorda::json {

std::string describe(const nlohmann::json& v) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::null:
    case t::discarded:
      return "null";
    case t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Kept apart from the signed case, since values above the signed 64-bit range would not
    // survive that conversion.
    case t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case t::number_float:
      return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case t::string:
      return describe_string(v.get_ref<const std::string&>());
    case t::array:
    case t::binary:
      return "sequence";
    case t::object:
      return "map";
  }
  return "null";
}

std::string invalid_type_message(const nlohmann::json& v, std::string_view expected) {
  // Built in place: the description quotes a string value whole, which can be long.
  std::string found = describe(v);
  std::string out;
  // The two fixed pieces take 14 and 11 characters, so 32 extra covers them and the text does not
  // grow while it is built.
  out.reserve(found.size() + expected.size() + 32);
  out += "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

namespace detail {

std::string invalid_value_message(const Number& n, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(n), expected);
}

std::string invalid_type_message(const Number& n, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(n), expected);
}

std::string field_head(std::string_view key) {
  std::string h;
  write_string(h, key);
  h += ':';
  return h;
}

}  // namespace detail

// ---------------------------------------------------------------- the record engine

RecordBase::RecordBase(std::string_view name, std::vector<FieldEntry> fields)
    : name_(name), expected_("struct " + std::string(name)), fields_(std::move(fields)) {
  // Uses the member `fields_`, because the parameter `fields` has already been moved from.
  length_text_ = fmt::format("struct {} with {} element{}", name, fields_.size(), fields_.size() == 1 ? "" : "s");
  // The object readers keep one bit per field in a 64-bit mask, and shifting by 64 or more is
  // undefined, so a larger table stops the process when it is built.
  if (fields_.size() > 64) {
    std::fprintf(stderr, "json record %s: more than 64 fields\n", name_.c_str());
    std::abort();
  }
}

int RecordBase::find(std::string_view key) const {
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    const std::string& f = fields_[k].key;
    if (f.size() == key.size() && f == key) return static_cast<int>(k);
  }
  return -1;
}

bool RecordBase::read_text(TextReader& r, void* rec) const {
  // Only a peek: the object and array readers open the value themselves.
  int c = r.peek_ws();
  if (c < 0) return r.fail_next("EOF while parsing a value");
  if (c == '{') return read_object_text(r, rec);
  if (c == '[') return read_array_text(r, rec);
  return r.invalid_type(expected_);
}

bool RecordBase::read_object_text(TextReader& r, void* rec) const {
  if (!r.open()) return false;
  std::uint64_t seen = 0;
  bool first = true;
  std::string key;
  std::size_t next = 0;  // keys mostly come in the table's order: that field is tried first
  for (;;) {
    int more = r.next_key(first, key);
    if (more < 0) return false;
    if (more == 0) break;
    // With fields a, b, c and keys in the order a, c, b: a is the guess; c is not, so find gives 2
    // and the guess moves past the end; b is then found by find as 1.
    int k = next < fields_.size() && fields_[next].key == key ? static_cast<int>(next) : find(key);
    if (k >= 0) next = static_cast<std::size_t>(k) + 1;
    // Tested before the value is read, so a repeated key cannot overwrite the first value. Unknown
    // keys have no bit and may repeat.
    if (k >= 0 && (seen >> k & 1)) return r.fail_here(fmt::format("duplicate field `{}`", key));
    if (!r.read_colon()) return false;
    if (k < 0) {
      if (!r.skip_value()) return false;
      continue;
    }
    if (!fields_[k].ops->read_text(r, rec)) return false;
    seen |= std::uint64_t{1} << k;
  }
  r.bump();  // "}"
  r.close();
  // Runs after the whole object, in table order, so the first missing entry of the table is the
  // one named. Other absent fields keep what the record already held.
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    if (!(seen >> k & 1) && fields_[k].mode == FieldEntry::Mode::Required) {
      return r.fail_here(fmt::format("missing field `{}`", fields_[k].key));
    }
  }
  return true;
}

bool RecordBase::read_array_text(TextReader& r, void* rec) const {
  if (!r.open()) return false;
  bool first = true;
  bool ended = false;
  for (std::size_t k = 0; k < fields_.size(); ++k) {
    // After the closing bracket no more elements are asked for, but the remaining fields are still
    // walked, since each has to be one that may be absent.
    int more = ended ? 0 : r.next_element(first);
    if (more < 0) return false;
    if (more == 0) {
      ended = true;
      // Stricter than the object form, which refuses only absent Required fields. The length
      // reported is the field's index: with seven fields, five elements and only the sixth
      // defaulted, it says 6.
      if (fields_[k].mode != FieldEntry::Mode::Defaulted) {
        r.bump();  // "]"
        r.close();
        return r.fail_here(fmt::format("invalid length {}, expected {}", k, length_text_));
      }
      continue;
    }
    if (!fields_[k].ops->read_text(r, rec)) return false;
  }
  if (!r.end_array()) return false;
  r.close();
  return true;
}

bool RecordBase::read_value(const nlohmann::json& v, void* rec, std::string& err) const {
  if (v.is_object()) {
    std::uint64_t seen = 0;
    // A parsed object holds each key once, so no duplicate test is needed here. The walk is in key
    // order, which decides which of two bad fields is reported.
    for (const auto& [key, val] : v.get_ref<const nlohmann::json::object_t&>()) {
      int k = find(key);
      if (k < 0) continue;
      if (!fields_[k].ops->read_value(val, rec, err)) return false;
      seen |= std::uint64_t{1} << k;
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (!(seen >> k & 1) && fields_[k].mode == FieldEntry::Mode::Required) {
        err = fmt::format("missing field `{}`", fields_[k].key);
        return false;
      }
    }
    return true;
  }
  if (v.is_array()) {
    const auto& arr = v.get_ref<const nlohmann::json::array_t&>();
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (k < arr.size()) {
        if (!fields_[k].ops->read_value(arr[k], rec, err)) return false;
      } else if (fields_[k].mode != FieldEntry::Mode::Defaulted) {
        err = fmt::format("invalid length {}, expected {}", k, length_text_);
        return false;
      }
    }
    // Tested after the fields are read, so a bad element is reported ahead of a surplus one.
    if (arr.size() > fields_.size()) {
      err = fmt::format("invalid length {}, expected fewer elements in array", arr.size());
      return false;
    }
    return true;
  }
  err = invalid_type_message(v, expected_);
  return false;
}

void RecordBase::write(std::string& out, const void* rec) const {
  out += '{';
  bool first = true;
  for (const auto& f : fields_) {
    if (f.omit_empty && f.ops->empty(rec)) continue;
    // The comma depends on what has been written, not on the index, because leading fields may be
    // left out.
    if (!first) out += ',';
    first = false;
    out += f.head;
    f.ops->write(out, rec);
  }
  out += '}';
}

// Members end up in the object's own key order, whereas `write` keeps the table's order.
nlohmann::json RecordBase::to_value(const void* rec) const {
  nlohmann::json o = nlohmann::json::object();
  auto& obj = o.get_ref<nlohmann::json::object_t&>();
  for (const auto& f : fields_) {
    if (f.omit_empty && f.ops->empty(rec)) continue;
    obj.insert_or_assign(f.key, f.ops->to_value(rec));
  }
  return o;
}

namespace {

Result<nlohmann::json> parse_with(TextReader& r) {
  nlohmann::json v;
  // Both steps have to succeed: a value that reads well is still refused when the check of the
  // text's end fails.
  if (!r.read_value(v) || !r.end_text()) return err(r.error_text());
  return v;
}

}  // namespace

Result<nlohmann::json> parse(std::string_view text) {
  TextReader r(text);
  return parse_with(r);
}

Result<nlohmann::json> parse(std::string_view text, std::function<void(std::size_t)> consumed, std::size_t step) {
  TextReader r(text);
  // Set before parse_with, which does all the reading.
  r.on_consumed(std::move(consumed), step);
  return parse_with(r);
}

}  // namespace vorda::json
