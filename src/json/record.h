// Records as JSON: a plain C++ struct plus a short field table drive reading from JSON text,
// reading from a parsed value (`nlohmann::json`) and writing, under one set of rules.
//
// ---------------------------------------------------------------------------------------------
// Worked example
//
//   // checklist.h
//   struct ChecklistItem {
//     std::string text;
//     bool done = false;
//   };
//   const vorda::json::Record<ChecklistItem>& json_record(const ChecklistItem*);
//
//   // checklist.cpp
//   const json::Record<ChecklistItem>& json_record(const ChecklistItem*) {
//     static const json::Record<ChecklistItem> r{"ChecklistItem", {
//         json::field("text", &ChecklistItem::text),                   // required
//         json::field("done", &ChecklistItem::done, json::defaulted),  // absent: stays false
//     }};
//     return r;
//   }
//
//   // anywhere
//   Result<ChecklistItem> a = json::from_text<ChecklistItem>(R"({"text":"x"})");
//   Result<std::vector<ChecklistItem>> l = json::from_text<std::vector<ChecklistItem>>(text);
//   Result<ChecklistItem> b = json::from_value<ChecklistItem>(parsed);   // no position in errors
//   std::string t = json::to_text(item);          // {"text":"x","done":false}
//   nlohmann::json v = json::to_value(item);      // keys in byte order when dumped
//
// The function `json_record(const T*)`, declared next to the struct in T's own namespace, is what
// makes T a record: the templates here find it by argument-dependent lookup. Its table is built
// once (a function-local static) and read by every call.
//
// Fields. `json::field(key, &T::member, flags)`; the kind follows from the member's type:
//   std::string                 text            "a string"
//   bool                        flag            "a boolean"
//   int8_t … int64_t, uint8_t … uint64_t  integer "i8" … "u64"; no fraction, no exponent, in range
//   double / float              floating        "f64" / "f32"; any number
//   std::vector<K>              list of K       "a sequence"
//   std::optional<K>            optional K      null is the absent value; else as K
//   std::map<std::string, K>    map of K        "a map" (a repeated key keeps its later value)
//   nlohmann::json              any JSON value  kept as parsed (nesting limited in text)
//   a record type               nested record   "struct Name"; object or positional array
//   anything with a json::Codec<T> of your own (enums, untagged variants: see Codec below)
// Recursive records work: `struct Node { std::string label; std::vector<Node> children; };`.
//
// Reading modes (flags):
//   (none)            required: an absent key fails with "missing field `key`" (array form:
//                     "invalid length N, expected struct Name with M elements"). For a
//                     std::optional member, (none) means optional: an absent key gives nullopt in
//                     the object form, but the array form still needs the element.
//   json::defaulted   an absent key (or a missing array tail element) leaves the member as the
//                     struct's default member initializer made it: "", false, 0, {}, nullopt, or
//                     whatever you wrote (`bool enabled = true;`).
// Writing (flags):
//   json::omit_empty  the writer leaves the field out when it is empty: an empty text, list or
//                     map, a nullopt, a null JSON value (or Codec<K>::empty says so).
// Every other field is always written, in declaration order; a nullopt as null.
//
// Reading rules shared by all records:
//   - object form: keys matched exactly; unknown keys skipped (in text their values are checked
//     for well-formedness, iteratively, without a nesting limit); a known key twice fails with
//     "duplicate field `key`"; after the object the first absent required key (declaration
//     order) fails with "missing field `key`".
//   - array form: elements are the fields in declaration order; too few fail with "invalid
//     length"; too many fail with "trailing characters"/"trailing comma" in text and with
//     "invalid length N, expected fewer elements in array" from a value.
//   - no conversion between JSON types; null only where a member is std::optional.
//   - text reads: nesting of records, lists and values at most 127 deep ("recursion limit
//     exceeded"); every error ends with " at line L column C". Value reads give no position.
//
// Empty versus unreadable: every reader answers a `Result`; `ok()` false means unreadable and
// `error()` holds the message; an empty text or list read successfully is `ok()` with an empty
// value. Callers that substitute a fallback do so explicitly (`from_text_or`), and can still ask
// which case they met (the `unreadable` out-parameter).
//
// Codecs of your own. A kind K that is not covered above gets a specialisation:
//
//   template <> struct vorda::json::Codec<Source> {
//     static std::string expected() { return "a string"; }                 // for messages
//     static bool read(TextReader& r, Source& out);                         // false: r holds the error
//     static bool read(const nlohmann::json& v, Source& out, std::string& err);
//     static void write(std::string& out, const Source& v);
//     static nlohmann::json to_value(const Source& v);
//     static bool empty(const Source&) { return false; }                    // for omit_empty
//   };
//
// `json::StringCodec` below makes the common case (a kind written as a JSON string) a few lines.
// An untagged variant (a list item that is either a string or an object) is read from a value
// by trying its alternatives in order on the same `nlohmann::json` and replacing their messages
// by its own; from text, read the value first (`TextReader::read_value`) and do the same.
// ---------------------------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/text_reader.h"
#include "json/writer.h"
#include "util/result.h"

namespace vorda::json {

enum Flags : unsigned {
  required = 0,
  defaulted = 1u << 0,
  omit_empty = 1u << 1,
};
inline constexpr Flags operator|(Flags a, Flags b) { return static_cast<Flags>(unsigned(a) | unsigned(b)); }

// ---- messages of value reads (no position) ----
// The found part of an "invalid type" message for a parsed value: "null", "boolean `true`",
// "integer `5`", "floating point `3.0`", `string "x"`, "sequence", "map".
std::string describe(const nlohmann::json& v);
// "invalid type: {describe(v)}, expected {expected}".
std::string invalid_type_message(const nlohmann::json& v, std::string_view expected);

template <class T>
struct Codec;  // specialised per kind; see the header comment

// ================================================================ record tables

// What the record engine needs of one field, type-erased (the record is passed as void*).
struct FieldOps {
  virtual ~FieldOps() = default;
  virtual bool read_text(TextReader& r, void* rec) const = 0;
  virtual bool read_value(const nlohmann::json& v, void* rec, std::string& err) const = 0;
  virtual void write(std::string& out, const void* rec) const = 0;
  virtual nlohmann::json to_value(const void* rec) const = 0;
  virtual bool empty(const void* rec) const = 0;
};

struct FieldEntry {
  enum class Mode : std::uint8_t { Required, Optional, Defaulted };
  std::string key;
  std::string head;  // `"key":` as written
  Mode mode = Mode::Required;
  bool omit_empty = false;
  std::shared_ptr<const FieldOps> ops;
};

// The non-template part of a record table; the engine in record.cpp works on this.
class RecordBase {
 public:
  const std::string& name() const { return name_; }
  const std::string& expected() const { return expected_; }        // "struct Name"
  const std::string& length_text() const { return length_text_; }  // "struct Name with N elements"
  const std::vector<FieldEntry>& fields() const { return fields_; }
  // Index of the field with this key, or -1.
  int find(std::string_view key) const;

  bool read_text(TextReader& r, void* rec) const;
  bool read_value(const nlohmann::json& v, void* rec, std::string& err) const;
  void write(std::string& out, const void* rec) const;
  nlohmann::json to_value(const void* rec) const;

 protected:
  RecordBase(std::string_view name, std::vector<FieldEntry> fields);

 private:
  bool read_object_text(TextReader& r, void* rec) const;
  bool read_array_text(TextReader& r, void* rec) const;

  std::string name_, expected_, length_text_;
  std::vector<FieldEntry> fields_;
};

template <class R>
struct Field {
  FieldEntry entry;
};

template <class R>
class Record : public RecordBase {
 public:
  Record(std::string_view name, std::initializer_list<Field<R>> fields) : RecordBase(name, entries(fields)) {}

 private:
  static std::vector<FieldEntry> entries(std::initializer_list<Field<R>> fields) {
    std::vector<FieldEntry> v;
    v.reserve(fields.size());
    for (const auto& f : fields) v.push_back(f.entry);
    return v;
  }
};

template <class T>
concept IsRecord = requires(const T* p) {
  { json_record(p) } -> std::convertible_to<const RecordBase&>;
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

namespace detail {

template <class R, class M, class C>
struct MemberOps final : FieldOps {
  explicit MemberOps(M R::*m) : m_(m) {}
  bool read_text(TextReader& r, void* rec) const override { return C::read(r, static_cast<R*>(rec)->*m_); }
  bool read_value(const nlohmann::json& v, void* rec, std::string& err) const override {
    return C::read(v, static_cast<R*>(rec)->*m_, err);
  }
  void write(std::string& out, const void* rec) const override { C::write(out, static_cast<const R*>(rec)->*m_); }
  nlohmann::json to_value(const void* rec) const override { return C::to_value(static_cast<const R*>(rec)->*m_); }
  bool empty(const void* rec) const override {
    if constexpr (requires(const M& x) { C::empty(x); }) {
      return C::empty(static_cast<const R*>(rec)->*m_);
    } else {
      return false;
    }
  }
  M R::*m_;
};

std::string field_head(std::string_view key);

}  // namespace detail

// One field of a record table. `C` overrides the member type's own codec when given.
template <class C = void, class R, class M>
Field<R> field(std::string_view key, M R::*member, Flags flags = required) {
  using UseCodec = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  FieldEntry e;
  e.key = std::string(key);
  e.head = detail::field_head(key);
  if (flags & defaulted) {
    e.mode = FieldEntry::Mode::Defaulted;
  } else if constexpr (is_optional_v<M>) {
    e.mode = FieldEntry::Mode::Optional;
  } else {
    e.mode = FieldEntry::Mode::Required;
  }
  e.omit_empty = (flags & omit_empty) != 0;
  e.ops = std::make_shared<detail::MemberOps<R, M, UseCodec>>(member);
  return Field<R>{std::move(e)};
}

// ================================================================ codecs of the built-in kinds

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool read(TextReader& r, std::string& out) { return r.read_string(out); }
  static bool read(const nlohmann::json& v, std::string& out, std::string& err) {
    if (!v.is_string()) return err = invalid_type_message(v, "a string"), false;
    out = v.get_ref<const std::string&>();
    return true;
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static nlohmann::json to_value(const std::string& v) { return v; }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(TextReader& r, bool& out) { return r.read_bool(out); }
  static bool read(const nlohmann::json& v, bool& out, std::string& err) {
    if (!v.is_boolean()) return err = invalid_type_message(v, "a boolean"), false;
    out = v.get<bool>();
    return true;
  }
  static void write(std::string& out, bool v) { write_bool(out, v); }
  static nlohmann::json to_value(bool v) { return v; }
};

namespace detail {
template <class I>
constexpr const char* int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
// Integer `n` into I, or the message ("invalid type"/"invalid value") naming `name`.
template <class I>
bool number_to_int(const Number& n, I& out, std::string& err, const char* name);
std::string invalid_value_message(const Number& n, std::string_view expected);
std::string invalid_type_message(const Number& n, std::string_view expected);
}  // namespace detail

// Integers of type I; `Name::value` names the kind in messages ("i64", "u8", "usize").
template <class I, class Name>
struct IntCodec {
  static std::string expected() { return Name::value; }
  static bool read(TextReader& r, I& out) {
    Number n;
    if (!r.read_number(n, Name::value)) return false;
    std::string err;
    if (!detail::number_to_int(n, out, err, Name::value)) return r.fail_here(err);
    return true;
  }
  static bool read(const nlohmann::json& v, I& out, std::string& err) {
    Number n;
    if (v.is_number_unsigned()) {
      n.sort = Number::Unsigned;
      n.u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
      std::int64_t i = v.get<std::int64_t>();
      if (i >= 0) {
        n.sort = Number::Unsigned;
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.sort = Number::Signed;
        n.i = i;
      }
    } else if (v.is_number_float()) {
      n.sort = Number::Float;
      n.f = v.get<double>();
    } else {
      return err = invalid_type_message(v, Name::value), false;
    }
    return detail::number_to_int(n, out, err, Name::value);
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      write_int(out, v);
    } else {
      write_uint(out, v);
    }
  }
  static nlohmann::json to_value(I v) {
    if constexpr (std::is_signed_v<I>) {
      return static_cast<std::int64_t>(v);
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }
};

namespace detail {
template <class I>
struct IntName {
  static constexpr const char* value = int_name<I>();
};
struct UsizeName {
  static constexpr const char* value = "usize";
};
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> : IntCodec<I, detail::IntName<I>> {};

// A count: reads and writes like u64 but is named "usize" in messages. Use it per field:
// `json::field<json::UsizeCodec>("count", &R::count)` (the member a std::size_t).
using UsizeCodec = IntCodec<std::size_t, detail::UsizeName>;

template <class I>
bool detail::number_to_int(const Number& n, I& out, std::string& err, const char* name) {
  using L = std::numeric_limits<I>;
  switch (n.sort) {
    case Number::Unsigned:
      if (n.u > static_cast<std::uint64_t>(L::max())) return err = invalid_value_message(n, name), false;
      out = static_cast<I>(n.u);
      return true;
    case Number::Signed:
      if constexpr (std::is_unsigned_v<I>) {
        return err = invalid_value_message(n, name), false;
      } else {
        if (n.i < static_cast<std::int64_t>(L::min())) return err = invalid_value_message(n, name), false;
        out = static_cast<I>(n.i);
        return true;
      }
    case Number::Float:
      break;
  }
  err = invalid_type_message(n, name);
  return false;
}

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr const char* name() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static std::string expected() { return name(); }
  static F from(const Number& n) {
    switch (n.sort) {
      case Number::Unsigned:
        return static_cast<F>(n.u);
      case Number::Signed:
        return static_cast<F>(n.i);
      case Number::Float:
        break;
    }
    return static_cast<F>(n.f);
  }
  static bool read(TextReader& r, F& out) {
    Number n;
    if (!r.read_number(n, name())) return false;
    out = from(n);
    return true;
  }
  static bool read(const nlohmann::json& v, F& out, std::string& err) {
    if (!v.is_number()) return err = invalid_type_message(v, name()), false;
    if (v.is_number_unsigned()) {
      out = static_cast<F>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      out = static_cast<F>(v.get<std::int64_t>());
    } else {
      out = static_cast<F>(v.get<double>());
    }
    return true;
  }
  static void write(std::string& out, F v) {
    if constexpr (sizeof(F) == 4) {
      write_f32(out, v);
    } else {
      write_f64(out, static_cast<double>(v));
    }
  }
  static nlohmann::json to_value(F v) { return static_cast<double>(v); }
};

template <class K>
struct Codec<std::vector<K>> {
  static std::string expected() { return "a sequence"; }
  static bool read(TextReader& r, std::vector<K>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '[') return r.invalid_type("a sequence");
    if (!r.open()) return false;
    out.clear();
    bool first = true;
    for (;;) {
      int more = r.next_element(first);
      if (more < 0) return false;
      if (more == 0) break;
      out.emplace_back();
      if (!Codec<K>::read(r, out.back())) return false;
    }
    r.bump();
    r.close();
    return true;
  }
  static bool read(const nlohmann::json& v, std::vector<K>& out, std::string& err) {
    if (!v.is_array()) return err = invalid_type_message(v, "a sequence"), false;
    const auto& arr = v.get_ref<const nlohmann::json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (const auto& e : arr) {
      out.emplace_back();
      if (!Codec<K>::read(e, out.back(), err)) return false;
    }
    return true;
  }
  static void write(std::string& out, const std::vector<K>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Codec<K>::write(out, e);
    }
    out += ']';
  }
  static nlohmann::json to_value(const std::vector<K>& v) {
    nlohmann::json a = nlohmann::json::array();
    auto& arr = a.get_ref<nlohmann::json::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(Codec<K>::to_value(e));
    return a;
  }
  static bool empty(const std::vector<K>& v) { return v.empty(); }
};

template <class K>
struct Codec<std::optional<K>> {
  static std::string expected() { return Codec<K>::expected(); }
  static bool read(TextReader& r, std::optional<K>& out) {
    if (r.peek_ws() == 'n') {
      r.bump();
      if (!r.read_ident("ull")) return false;
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<K>::read(r, *out);
  }
  static bool read(const nlohmann::json& v, std::optional<K>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<K>::read(v, *out, err);
  }
  static void write(std::string& out, const std::optional<K>& v) {
    if (v) {
      Codec<K>::write(out, *v);
    } else {
      out += "null";
    }
  }
  static nlohmann::json to_value(const std::optional<K>& v) { return v ? Codec<K>::to_value(*v) : nlohmann::json(); }
  static bool empty(const std::optional<K>& v) { return !v.has_value(); }
};

template <class K>
struct Codec<std::map<std::string, K>> {
  static std::string expected() { return "a map"; }
  static bool read(TextReader& r, std::map<std::string, K>& out) {
    int c = r.peek_ws();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    if (c != '{') return r.invalid_type("a map");
    if (!r.open()) return false;
    out.clear();
    bool first = true;
    std::string key;
    for (;;) {
      int more = r.next_key(first, key);
      if (more < 0) return false;
      if (more == 0) break;
      if (!r.read_colon()) return false;
      K v{};
      if (!Codec<K>::read(r, v)) return false;
      out.insert_or_assign(key, std::move(v));
    }
    r.bump();
    r.close();
    return true;
  }
  static bool read(const nlohmann::json& v, std::map<std::string, K>& out, std::string& err) {
    if (!v.is_object()) return err = invalid_type_message(v, "a map"), false;
    out.clear();
    for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
      K x{};
      if (!Codec<K>::read(e, x, err)) return false;
      out.emplace(k, std::move(x));
    }
    return true;
  }
  static void write(std::string& out, const std::map<std::string, K>& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      write_string(out, k);
      out += ':';
      Codec<K>::write(out, e);
    }
    out += '}';
  }
  static nlohmann::json to_value(const std::map<std::string, K>& v) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v) o[k] = Codec<K>::to_value(e);
    return o;
  }
  static bool empty(const std::map<std::string, K>& v) { return v.empty(); }
};

// Any JSON value, kept as parsed.
template <>
struct Codec<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(TextReader& r, nlohmann::json& out) { return r.read_value(out); }
  static bool read(const nlohmann::json& v, nlohmann::json& out, std::string&) {
    out = v;
    return true;
  }
  static void write(std::string& out, const nlohmann::json& v) { write_value(out, v); }
  static nlohmann::json to_value(const nlohmann::json& v) { return v; }
  static bool empty(const nlohmann::json& v) { return v.is_null(); }
};

template <IsRecord R>
struct Codec<R> {
  static const RecordBase& rec() { return json_record(static_cast<const R*>(nullptr)); }
  static std::string expected() { return rec().expected(); }
  static bool read(TextReader& r, R& out) { return rec().read_text(r, &out); }
  static bool read(const nlohmann::json& v, R& out, std::string& err) { return rec().read_value(v, &out, err); }
  static void write(std::string& out, const R& v) { rec().write(out, &v); }
  static nlohmann::json to_value(const R& v) { return rec().to_value(&v); }
};

// A kind written as a JSON string (enums and the like): give `parse` (text -> value, or
// nullopt when the text names no value) and `name` (value -> text). A string that `parse`
// refuses fails with "unknown variant `x`, expected one of …" as given by `variants()`.
//
//   template <> struct vorda::json::Codec<Status> : vorda::json::StringCodec<Status, StatusNames> {};
//   struct StatusNames {
//     static std::optional<Status> parse(std::string_view s);
//     static std::string_view name(Status s);
//     static std::string variants();   // "`open`, `done`"
//   };
template <class T, class Names>
struct StringCodec {
  static std::string expected() { return "a string"; }
  static std::string unknown(std::string_view s) {
    return "unknown variant `" + std::string(s) + "`, expected one of " + Names::variants();
  }
  static bool read(TextReader& r, T& out) {
    std::string s;
    if (!r.read_string(s)) return false;
    auto v = Names::parse(s);
    if (!v) return r.fail_here(unknown(s));
    out = *v;
    return true;
  }
  static bool read(const nlohmann::json& j, T& out, std::string& err) {
    if (!j.is_string()) return err = invalid_type_message(j, "a string"), false;
    auto v = Names::parse(j.get_ref<const std::string&>());
    if (!v) return err = unknown(j.get_ref<const std::string&>()), false;
    out = *v;
    return true;
  }
  static void write(std::string& out, const T& v) { write_string(out, Names::name(v)); }
  static nlohmann::json to_value(const T& v) { return std::string(Names::name(v)); }
};

// A field of kind K that also takes null, as K's empty value (a feed that sends `"people": null`
// for no people). Use per field: `json::field<json::NullAsDefault<std::vector<std::string>>>(…)`.
// It is written as K is.
template <class K>
struct NullAsDefault {
  static std::string expected() { return Codec<K>::expected(); }
  static bool read(TextReader& r, K& out) {
    if (r.peek_ws() == 'n') {
      r.bump();
      if (!r.read_ident("ull")) return false;
      out = K{};
      return true;
    }
    return Codec<K>::read(r, out);
  }
  static bool read(const nlohmann::json& v, K& out, std::string& err) {
    if (v.is_null()) {
      out = K{};
      return true;
    }
    return Codec<K>::read(v, out, err);
  }
  static void write(std::string& out, const K& v) { Codec<K>::write(out, v); }
  static nlohmann::json to_value(const K& v) { return Codec<K>::to_value(v); }
  static bool empty(const K& v) {
    if constexpr (requires { Codec<K>::empty(v); }) {
      return Codec<K>::empty(v);
    } else {
      return false;
    }
  }
};

// For kinds decided on the whole value (untagged variants: "a string or an object"): reads
// any value at the cursor (nesting counted), then reads T from it with Codec<T>'s value read.
// An error is placed just past the value.
template <class T>
bool read_via_value(TextReader& r, T& out) {
  nlohmann::json v;
  if (!r.read_value(v)) return false;
  std::string e;
  if (!Codec<T>::read(v, out, e)) return r.fail_here(e);
  return true;
}

// ================================================================ entry points

// Reads one whole text as T: one value with only white space around it. Errors carry
// " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end_text()) return err(r.error_text());
  return out;
}

// Reads T from a parsed value (consumed or borrowed alike); errors carry no position.
template <class T>
Result<T> from_value(const nlohmann::json& v) {
  T out{};
  std::string e;
  if (!Codec<T>::read(v, out, e)) return err(std::move(e));
  return out;
}

// Reads `text` as T; an unreadable text gives `fallback`. `unreadable`, when given, is set to
// whether that happened, so a caller can show the fallback yet refuse to write over the text.
template <class T>
T from_text_or(std::string_view text, T fallback, bool* unreadable = nullptr) {
  auto r = from_text<T>(text);
  if (unreadable) *unreadable = !r.ok();
  if (!r.ok()) return fallback;
  return std::move(r).value();
}

// Reads one value of T at the reader's cursor (for codecs and element loops of your own).
template <class T>
bool read(TextReader& r, T& out) {
  return Codec<T>::read(r, out);
}

// Compact JSON text, fields in declaration order.
template <class T>
void write(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}
template <class T>
std::string to_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

// Pretty JSON text with two-space indentation (each member or element on a line of its own,
// ": " after keys, empty containers as {} and [], no line break at the end), fields in
// declaration order.
template <class T>
std::string to_pretty_text(const T& v) {
  return pretty(to_text(v));
}

// A parsed value (objects keep their keys in byte order).
template <class T>
nlohmann::json to_value(const T& v) {
  return Codec<T>::to_value(v);
}

// Strict parse of one whole text into a JSON value (model answers, tool arguments): the same
// syntax, whole-text, nesting and error rules as record reads.
Result<nlohmann::json> parse(std::string_view text);
// The same, telling `consumed` every `step` bytes of a long string how far the text has been
// read (TextReader::on_consumed).
Result<nlohmann::json> parse(std::string_view text, std::function<void(std::size_t)> consumed, std::size_t step);

}  // namespace vorda::json
