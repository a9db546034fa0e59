// The strict JSON text reader: one cursor over one text, with the reading rules and the
// error messages of the record readers.
//
// Most code never touches this class: it reads records with `json::from_text<T>()`
// (record.h). Write against it only when giving a kind of your own a `json::Codec`.
//
// Conventions of every `read…` member: it returns true on success; on failure it returns
// false and the reader holds the first error (message + position). Callers stop at the first
// false and pass it up. Positions follow one rule: an error is placed either "here" (just past
// the bytes consumed so far) or "at the next byte" (just past the byte that stopped the
// reader, or the end of the text), and is written as " at line L column C" where the column
// counts bytes of that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorda::json {

// A number as the reader met it: a non-negative integer, a negative integer, or a number
// with a fraction or an exponent (or an integer too large for 64 bits).
struct Number {
  enum Sort : std::uint8_t { Unsigned, Signed, Float } sort = Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The found part of an "invalid type" message for a number ("integer `5`", "floating point `3.0`").
std::string describe(const Number& n);
// The found part for a string: `string "…"` with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view s);

class TextReader {
 public:
  // Arrays and objects read into records, lists and values may nest this deep minus one.
  static constexpr int kNestingAllowance = 128;

  explicit TextReader(std::string_view text) : s_(text) {}

  // Asks to be told, every `step` bytes or so of a long string taken into a value, how far
  // the text has been read: the caller may then let go of what lies before (a message line of
  // many MB need not be held whole beside the value read from it). Nothing before that point
  // is read again, bar an error's line and column count, which meets no line break there in a
  // text of one line.
  void on_consumed(std::function<void(std::size_t)> hook, std::size_t step) {
    consumed_ = std::move(hook);
    consumed_step_ = step;
  }

  // ---- cursor ----
  // Skips white space (space, tab, line feed, carriage return); the next byte, or -1 at the end.
  int peek_ws() {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++i_;
    }
    return -1;
  }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  void bump() { ++i_; }
  std::size_t index() const { return i_; }
  std::string_view text() const { return s_; }

  // ---- errors ----
  bool fail_here(std::string_view message) { return fail_at(i_, message); }
  bool fail_next(std::string_view message) { return fail_at(i_ < s_.size() ? i_ + 1 : i_, message); }
  bool fail_at(std::size_t index, std::string_view message);
  bool failed() const { return failed_; }
  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  // "message at line L column C".
  std::string error_text() const;

  // ---- values ----
  // The next value must be a string: reads it (escapes decoded) into `out`. Any other value
  // fails with the invalid-type error naming `expected`.
  bool read_string(std::string& out, std::string_view expected = "a string");
  // Reads a string whose opening quote has just been consumed.
  bool read_string_body(std::string& out);
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  // The next value must be a number; reads it as met. Any other value fails with the
  // invalid-type error naming `expected`.
  bool read_number(Number& out, std::string_view expected);
  // Reads any well-formed value and drops it; nesting is not limited and nothing recurses.
  bool skip_value();
  // Reads any value into a parsed JSON value (objects keep the later of a repeated key).
  bool read_value(nlohmann::json& out);
  // At the next value: fails with "invalid type: {found}, expected {expected}", reading a
  // literal, number or string to describe it (the error is then placed past it) or naming
  // "sequence"/"map" before an array or object.
  bool invalid_type(std::string_view expected);
  // Reads the rest of a literal whose first byte has been consumed ("ull", "rue", "alse").
  bool read_ident(std::string_view rest);

  // ---- arrays and objects ----
  // Call with the cursor on "[" or "{": takes one unit of the nesting allowance and consumes the bracket.
  bool open();
  void close() { ++depth_left_; }
  // Inside an array: is there another element? `first` tracks the first element. Answers
  // 1 (an element follows; the cursor is on it), 0 (the next byte is "]", not consumed) or
  // -1 (failed: "expected `,` or `]`", "trailing comma", "EOF while parsing a list/value").
  int next_element(bool& first);
  // Inside an object: is there another member? On 1 the key has been read into `key` (escapes
  // decoded) and the cursor is just past its closing quote (call `read_colon` next). 0: the next
  // byte is "}" (not consumed); -1 failed.
  int next_key(bool& first, std::string& key);
  bool read_colon();
  // After the last element a record's array form wants: "]" closes; anything else fails
  // ("trailing comma", "trailing characters", "EOF while parsing a list").
  bool end_array();
  // After the last member: "}" closes.
  bool end_object();
  // The whole-text rule: only white space may follow the one value.
  bool end_text();

 private:
  bool parse_number(bool positive, Number& out);
  bool parse_float_tail(std::size_t start, bool positive, Number& out);
  bool read_hex4(std::uint16_t& out);
  bool read_escape(std::string& out);
  bool skip_string_body();
  bool skip_number();

  std::string_view s_;
  std::function<void(std::size_t)> consumed_;
  std::size_t consumed_step_ = 0;
  std::size_t i_ = 0;
  int depth_left_ = kNestingAllowance;
  bool failed_ = false;
  std::string message_;
  std::size_t line_ = 0, column_ = 0;
};

}  // namespace vorda::json
