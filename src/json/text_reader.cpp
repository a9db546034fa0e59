/*
 * Reads JSON by peeking at the next byte after white space and choosing a reader from it. Each
 * failure goes through `fail_at`, which keeps the first error, and the false (or -1) is handed up
 * unchanged to the outermost caller. `read_value` builds a tree by calling itself, bounded by the
 * nesting allowance, while `skip_value` checks and drops a value with a stack of its own. To walk
 * a container, call `open`, then `next_element` or `next_key` (with `read_colon` after each key)
 * until it answers 0, then `bump` past the bracket and `close`. The cursor `i_` is shared by all
 * of them, so its place at the moment of failure decides the reported position.
 */
#include "json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "json/writer.h"
#include "util/text.h"

namespace vorda::json {

namespace {

// Takes an int so that the -1 which `peek` answers at the end of the text can be passed straight
// in and counts as no digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Answers -1 for a byte that is no hex digit; `read_hex4` depends on that to tell a bad digit from
// a zero.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_code_point(std::string& out, std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); }

}  // namespace

std::string describe(const Number& n) {
  switch (n.sort) {
    case Number::Unsigned:
      return fmt::format("integer `{}`", n.u);
    case Number::Signed:
      return fmt::format("integer `{}`", n.i);
    case Number::Float:
      // Floats are described after the switch, through the writer's layout, so a whole value keeps
      // its fraction: 3 as a float reads `3.0` and cannot be mistaken for an integer.
      break;
  }
  return fmt::format("floating point `{}`", format_f64(n.f));
}

std::string describe_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 10);  // a long value is copied once, not grown into
  out = "string \"";
  // Bytes are taken as unsigned: as signed chars, those from 0x80 up would compare below 0x20 and
  // UTF-8 text would be escaped. Here they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Lines are not counted while reading; the text is scanned from its start once, when the first
// error is recorded. Later calls change nothing, so an outer reader cannot replace the more exact
// inner message. The answer is false in every case, which lets callers write `return
// fail_at(...)`.
bool TextReader::fail_at(std::size_t index, std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  // The message is copied because the view may point at a temporary, as with the formatted text
  // `invalid_type` passes.
  message_.assign(message);
  if (index > s_.size()) index = s_.size();
  std::size_t start = 0, lines = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (s_[k] == '\n') {
      ++lines;
      start = k + 1;
    }
  }
  line_ = lines;
  column_ = index - start;
  return false;
}

std::string TextReader::error_text() const { return fmt::format("{} at line {} column {}", message_, line_, column_); }

// ---------------------------------------------------------------- literals and numbers

bool TextReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    char c = s_[i_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

// `out` is written once the whole literal has matched, so a failed read leaves the caller's value
// as it was.
bool TextReader::read_bool(bool& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_next("EOF while parsing a value");
  if (c == 't') {
    bump();
    if (!read_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    bump();
    if (!read_ident("alse")) return false;
    out = false;
    return true;
  }
  return invalid_type(expected);
}

bool TextReader::read_number(Number& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_next("EOF while parsing a value");
  if (c == '-') {
    bump();
    return parse_number(false, out);
  }
  if (is_digit(c)) return parse_number(true, out);
  return invalid_type(expected);
}

// The cursor is on the first digit (a minus sign already consumed when !positive).
bool TextReader::parse_number(bool positive, Number& out) {
  // `start` takes in the minus sign, because the float path converts the number again from its
  // text and needs the sign there.
  std::size_t start = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  std::uint64_t sig = 0;
  if (c == '0') {
    // A leading zero must stand alone before the fraction or exponent: `0`, `0.5` and `0e1` pass,
    // `01` fails at its second digit.
    if (is_digit(peek())) return fail_next("invalid number");
  } else if (c >= '1' && c <= '9') {
    sig = c - '0';
    while (is_digit(peek())) {
      unsigned d = static_cast<unsigned>(s_[i_] - '0');
      // Tests whether `sig * 10 + d` would overflow before computing it. With sig
      // 1844674407370955161, a next digit 5 gives exactly the largest 64-bit value and is
      // accepted, while 6 lowers the quotient to 1844674407370955160 and sends the number to the
      // float path.
      if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        // Too large for 64 bits: read as a float.
        while (is_digit(peek())) ++i_;
        return parse_float_tail(start, positive, out);
      }
      sig = sig * 10 + d;
      ++i_;
    }
  } else {
    return fail_here("invalid number");
  }
  int p = peek();
  // `sig` is dropped here: the whole text is converted in one go, so the result is rounded once
  // instead of being put together from parts.
  if (p == '.' || p == 'e' || p == 'E') return parse_float_tail(start, positive, out);
  if (positive) {
    out.sort = Number::Unsigned;
    out.u = sig;
  } else if (sig == 0 || sig > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    // -0 and integers below the signed range are floats.
    out.sort = Number::Float;
    out.f = -static_cast<double>(sig);
  } else {
    out.sort = Number::Signed;
    // Negates in unsigned arithmetic, which wraps by definition. For 2^63 the result is again
    // 2^63, whose bits are the smallest signed value; negating it as a signed integer would
    // overflow.
    out.i = static_cast<std::int64_t>(0 - sig);
  }
  return true;
}

// The integer digits have been consumed; reads an optional fraction and exponent and converts
// the whole number text to a double.
bool TextReader::parse_float_tail(std::size_t start, bool positive, Number& out) {
  if (peek() == '.') {
    ++i_;
    bool digit = false;
    while (is_digit(peek())) {
      ++i_;
      digit = true;
    }
    // At least one digit must follow the point, so `1.` and `1.e5` fail. The end of the text gets
    // its own message, telling a cut-off number from a malformed one.
    if (!digit) return fail_next(peek() < 0 ? "EOF while parsing a value" : "invalid number");
  }
  int p = peek();
  if (p == 'e' || p == 'E') {
    ++i_;
    p = peek();
    if (p == '+' || p == '-') ++i_;
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    // The byte is consumed whether or not it is a digit, which puts the error just past the
    // offending byte, as in `1ex`.
    if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return fail_here("invalid number");
    while (is_digit(peek())) ++i_;
  }
  const char* b = s_.data() + start;
  const char* e = s_.data() + i_;
  double d = 0;
  // The grammar was checked above, so `from_chars` must use up exactly [b, e); the pointer
  // comparison further down holds it to that. It takes an explicit end, as the view need not be
  // zero-terminated, and does not depend on the locale.
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow (an error) and underflow (zero) by the decimal magnitude.
    const char* q = b;
    if (*q == '-') ++q;
    long mag = 0;
    bool seen = false;
    // Integer digits count from the first nonzero one, and fraction zeros count only before it.
    // Together they place the leading digit: `123.4` has three integer digits, `0.001` has two
    // leading fraction zeros.
    long int_digits = 0, lead_frac_zeros = 0;
    for (; q < e && is_digit(*q); ++q) {
      if (*q != '0' || seen) {
        seen = true;
        ++int_digits;
      }
    }
    if (q < e && *q == '.') {
      ++q;
      for (; q < e && is_digit(*q); ++q) {
        if (!seen) {
          if (*q == '0') {
            ++lead_frac_zeros;
          } else {
            seen = true;
          }
        }
      }
    }
    long exp = 0;
    if (q < e && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (*q == '+' || *q == '-') neg = *q++ == '-';
      for (; q < e; ++q) {
        // Stops growing once it reaches 100000000, so a very long exponent stays under 10^9 and
        // fits even a 32-bit `long`. Its sign is all that matters at that size for ordinary digit
        // counts.
        if (exp < 100000000) exp = exp * 10 + (*q - '0');
      }
      if (neg) exp = -exp;
    }
    // The power of ten of the first nonzero digit. `1e400` gives 0 + 400, an overflow and so an
    // error; `0.001e-400` gives -3 - 400, which becomes zero. `123.4e5` would give 2 + 5, matching
    // 1.234e7.
    mag = (int_digits > 0 ? int_digits - 1 : -(lead_frac_zeros + 1)) + exp;
    if (mag > 0) return fail_here("number out of range");
    // An underflow keeps its sign: `-1e-400` becomes -0.0.
    d = positive ? 0.0 : -0.0;
  } else if (r.ec != std::errc() || r.ptr != e) {
    return fail_here("invalid number");
  }
  out.sort = Number::Float;
  out.f = d;
  return true;
}

// Unlike `parse_number`, takes the minus sign itself, so callers leave the cursor on it.
bool TextReader::skip_number() {
  // The grammar of parse_number without the conversion: a number beyond the range of a
  // double is still well-formed when skipped.
  if (peek() == '-') ++i_;
  if (i_ >= s_.size()) return fail_here("invalid number");
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  if (c == '0') {
    if (is_digit(peek())) return fail_next("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++i_;
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.') {
    ++i_;
    bool digit = false;
    while (is_digit(peek())) {
      ++i_;
      digit = true;
    }
    if (!digit) return fail_next("invalid number");
  }
  int p = peek();
  if (p == 'e' || p == 'E') {
    ++i_;
    p = peek();
    if (p == '+' || p == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(static_cast<unsigned char>(s_[i_]))) {
      // A wrong byte is consumed so that the error falls just past it; at the end of the text
      // there is none to consume.
      if (i_ < s_.size()) ++i_;
      return fail_here("invalid number");
    }
    while (is_digit(peek())) ++i_;
  }
  return true;
}

// ---------------------------------------------------------------- strings

bool TextReader::read_hex4(std::uint16_t& out) {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    return fail_here("EOF while parsing a string");
  }
  unsigned v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(static_cast<unsigned char>(s_[i_ + k]));
    if (h < 0) ok = false;
    v = (v << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = static_cast<std::uint16_t>(v);
  return true;
}

// The backslash has been consumed.
bool TextReader::read_escape(std::string& out) {
  if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  std::uint16_t n;
  if (!read_hex4(n)) return false;
  // A trailing surrogate cannot come first. With it refused here and the leading range split off
  // below, the code points appended directly are never surrogates.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_code_point(out, n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as \uXXXX.
  if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
  if (s_[i_] != '\\') {
    ++i_;
    return fail_here("unexpected end of hex escape");
  }
  ++i_;
  if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
  if (s_[i_] != 'u') {
    ++i_;
    return fail_here("unexpected end of hex escape");
  }
  ++i_;
  std::uint16_t n2;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  append_code_point(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

bool TextReader::read_string(std::string& out, std::string_view expected) {
  int c = peek_ws();
  if (c < 0) return fail_next("EOF while parsing a value");
  if (c != '"') return invalid_type(expected);
  bump();
  return read_string_body(out);
}

// Plain runs are copied whole and escapes are decoded between them, until the closing quote. `out`
// is emptied first, which lets `read_value` reuse one key string for all members of an object.
// After a failure it holds whatever had been read so far.
bool TextReader::read_string_body(std::string& out) {
  out.clear();
  bool high = false;
  const std::size_t n = s_.size();
  const char* d = s_.data();
  for (;;) {
    // Fast scan to the next quote, backslash or control byte.
    std::size_t k = i_;
    while (k < n) {
      unsigned char c = static_cast<unsigned char>(d[k]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      // Remembers over all runs whether a byte outside ASCII was seen; a string without one skips
      // the UTF-8 check at the end.
      high |= c >= 0x80;
      ++k;
    }
    if (consumed_) {
      // A step at a time, each reported once it is in the value (made room for at once: a
      // value grown step by step would leave each smaller room behind).
      out.reserve(out.size() + (k - i_));
      // A step of zero is raised to one, or the loop would never advance. With a step of 4 and a
      // run of 10 bytes, two pieces are appended and reported; the last 2 bytes are appended below
      // without a report. Each piece is copied before the hook runs, since the hook may release
      // that part of the text.
      for (std::size_t step = std::max<std::size_t>(consumed_step_, 1); k - i_ > step; i_ += step) {
        out.append(d + i_, step);
        consumed_(i_ + step);
      }
    }
    out.append(d + i_, k - i_);
    i_ = k;
    if (i_ >= n) return fail_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(d[i_]);
    if (c == '"') {
      ++i_;
      // The value read, not the text, is checked: its escapes stand for whole characters, so
      // the two are valid alike, and the text may be gone by now.
      if (high && !text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++i_;
      if (!read_escape(out)) return false;
      continue;
    }
    ++i_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Called with the opening quote consumed, so `start` is the first byte of the content. No value is
// built, and the UTF-8 check therefore runs on the raw text between the quotes; escapes are ASCII
// there and do not disturb it.
bool TextReader::skip_string_body() {
  std::size_t start = i_;
  bool high = false;
  const std::size_t n = s_.size();
  for (;;) {
    while (i_ < n) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c >= 0x80;
      ++i_;
    }
    if (i_ >= n) return fail_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      if (high && !text::is_valid_utf8(s_.substr(start, i_ - 1 - start))) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++i_;
      if (i_ >= n) return fail_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint16_t ignored;
          if (!read_hex4(ignored)) return false;
          break;
        }
        default:
          return fail_here("invalid escape");
      }
      continue;
    }
    ++i_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---------------------------------------------------------------- whole values

bool TextReader::invalid_type(std::string_view expected) {
  int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      bump();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      bump();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      bump();
      std::string s;
      if (!read_string_body(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        Number num;
        if (c == '-') bump();
        // `c` still holds the byte peeked before the `bump`, so it tells the sign after the cursor
        // has moved on.
        if (!parse_number(c != '-', num)) return false;
        found = describe(num);
        break;
      }
      if (c < 0) return fail_next("EOF while parsing a value");
      return fail_next("expected value");
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Each round of the outer loop takes one value, then closes containers until a comma asks for
// another or the stack is empty. In `[1,{}]` the `[` is pushed, 1 is skipped, the comma starts a
// new round, `{}` opens and closes without being pushed, and `]` pops the stack to its end.
bool TextReader::skip_value() {
  // Open arrays and objects are kept on an explicit stack of their brackets.
  std::vector<char> stack;
  for (;;) {
    // A value.
    int c = peek_ws();
    char opened = 0;
    switch (c) {
      case -1:
        return fail_next("EOF while parsing a value");
      case 'n':
        bump();
        if (!read_ident("ull")) return false;
        break;
      case 't':
        bump();
        if (!read_ident("rue")) return false;
        break;
      case 'f':
        bump();
        if (!read_ident("alse")) return false;
        break;
      case '"':
        bump();
        if (!skip_string_body()) return false;
        break;
      case '[':
      case '{':
        bump();
        opened = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!skip_number()) return false;
          break;
        }
        return fail_next("expected value");
    }
    bool need_value = false;
    if (opened) {
      // The first member or element, or an immediate close.
      c = peek_ws();
      if ((opened == '[' && c == ']') || (opened == '{' && c == '}')) {
        bump();
      } else {
        if (c < 0) return fail_next(opened == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
        // Only a container with something in it is pushed, so the stack never holds an empty one.
        stack.push_back(opened);
        need_value = true;
      }
    }
    while (!need_value) {
      // After a value: close as many containers as the text closes.
      if (stack.empty()) return true;
      char top = stack.back();
      c = peek_ws();
      if (c == ',') {
        bump();
        need_value = true;
        break;
      }
      if ((top == '[' && c == ']') || (top == '{' && c == '}')) {
        bump();
        stack.pop_back();
        continue;
      }
      if (c < 0) return fail_next(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      return fail_next(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    // The stack cannot be empty here: a value is wanted only after a push or after a comma inside
    // an open container. An object needs its key and colon before the next round reads the value.
    if (stack.back() == '{') {
      c = peek_ws();
      if (c == '"') {
        bump();
        if (!skip_string_body()) return false;
      } else if (c < 0) {
        return fail_next("EOF while parsing an object");
      } else if (c == '}') {
        return fail_next("trailing comma");
      } else {
        return fail_next("key must be a string");
      }
      if (!read_colon()) return false;
    } else {
      c = peek_ws();
      // A `]` directly after `[` was taken as an empty array above, so one met here must follow a
      // comma.
      if (c == ']') return fail_next("trailing comma");
    }
  }
}

// Arrays and objects call this again for their content, and `open` bounds the depth. On failure
// `out` may hold a partly filled container, so it is to be used only after a true answer.
bool TextReader::read_value(nlohmann::json& out) {
  int c = peek_ws();
  switch (c) {
    case -1:
      return fail_next("EOF while parsing a value");
    case 'n':
      bump();
      if (!read_ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      bump();
      if (!read_ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      bump();
      if (!read_ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      bump();
      std::string s;
      if (!read_string_body(s)) return false;
      out = std::move(s);
      return true;
    }
    case '[': {
      if (!open()) return false;
      out = nlohmann::json::array();
      auto& arr = out.get_ref<nlohmann::json::array_t&>();
      bool first = true;
      for (;;) {
        int more = next_element(first);
        if (more < 0) return false;
        if (more == 0) break;
        arr.emplace_back();
        // The element is added as null and filled in place, which saves a move. The reference
        // stays valid because nothing else is added to this array during the nested call.
        if (!read_value(arr.back())) return false;
      }
      bump();
      close();
      return true;
    }
    case '{': {
      if (!open()) return false;
      out = nlohmann::json::object();
      auto& obj = out.get_ref<nlohmann::json::object_t&>();
      bool first = true;
      std::string key;
      for (;;) {
        int more = next_key(first, key);
        if (more < 0) return false;
        if (more == 0) break;
        if (!read_colon()) return false;
        nlohmann::json v;
        if (!read_value(v)) return false;
        obj[key] = std::move(v);  // a repeated key keeps its later value
      }
      bump();
      close();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (c == '-') bump();
        if (!parse_number(c != '-', n)) return false;
        // The sort is kept in the JSON value's own number type, so 5 and 5.0 stay distinct when
        // written back.
        switch (n.sort) {
          case Number::Unsigned:
            out = n.u;
            break;
          case Number::Signed:
            out = n.i;
            break;
          case Number::Float:
            out = n.f;
            break;
        }
        return true;
      }
      return fail_next("expected value");
  }
}

// ---------------------------------------------------------------- arrays and objects

bool TextReader::open() {
  // The allowance is tested after it is lowered: from 128, the 127th nested container brings it to
  // 1 and opens, and the 128th reaches 0 and fails. The unit is given back in that case, as no
  // matching `close` will follow.
  if (--depth_left_ == 0) {
    ++depth_left_;
    return fail_next("recursion limit exceeded");
  }
  bump();
  return true;
}

// An answer of 1 does not promise a valid value: for `[,` the first call answers 1 and the value
// reader then refuses the comma.
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
    // The comma operator turns the failure into -1; returning the false of `fail_next` alone would
    // convert to 0 and read as the end of the array.
    if (c == ']') return fail_next("trailing comma"), -1;
    if (c < 0) return fail_next("EOF while parsing a value"), -1;
    return 1;
  }
  if (c < 0) return fail_next("EOF while parsing a list"), -1;
  if (!first) return fail_next("expected `,` or `]`"), -1;
  first = false;
  return 1;
}

int TextReader::next_key(bool& first, std::string& key) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (c < 0) {
    return fail_next("EOF while parsing an object"), -1;
  } else if (!first) {
    return fail_next("expected `,` or `}`"), -1;
  } else {
    // A comma before the first member also comes this way and fails below as a key that is not a
    // string.
    first = false;
  }
  if (c == '"') {
    bump();
    return read_string_body(key) ? 1 : -1;
  }
  if (c == '}') return fail_next("trailing comma"), -1;
  if (c < 0) return fail_next("EOF while parsing a value"), -1;
  return fail_next("key must be a string"), -1;
}

bool TextReader::read_colon() {
  int c = peek_ws();
  if (c == ':') {
    bump();
    return true;
  }
  if (c < 0) return fail_next("EOF while parsing an object");
  return fail_next("expected `:`");
}

bool TextReader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    // The comma is consumed first, so the error is placed at what follows it. For a form of two
    // elements, `[1,2,3]` fails with trailing characters just past the 3, and `[1,2,]` as a
    // trailing comma past the bracket.
    return fail_next(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_next("EOF while parsing a list");
  return fail_next("trailing characters");
}

bool TextReader::end_object() {
  int c = peek_ws();
  if (c == '}') {
    bump();
    return true;
  }
  // The comma stays unread here, so the error is placed just past the comma itself, whatever comes
  // after it.
  if (c == ',') return fail_next("trailing comma");
  if (c < 0) return fail_next("EOF while parsing an object");
  return fail_next("trailing characters");
}

bool TextReader::end_text() {
  // Bytes are peeked as values from 0 to 255, so even a zero byte counts as trailing text. `1 2`
  // fails at column 3.
  if (peek_ws() >= 0) return fail_next("trailing characters");
  return true;
}

}  // namespace vorda::json
