#include "json/writer.h"

#include <algorithm>
#include <array>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include "util/text.h"

namespace vorda::json {

namespace {

const char kHex[] = "0123456789abcdef";

// Strings from this size on are measured before they are written.
constexpr std::size_t kMeasuredStringBytes = 64 * 1024;

// What each byte becomes in a string: 0 itself, else the letter after the backslash ('u' for
// the \u00xx form).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = 'u';
  for (const char* pair : {"\"\"", "\\\\", "\bb", "\tt", "\nn", "\ff", "\rr"})
    t[static_cast<unsigned char>(pair[0])] = pair[1];
  return t;
}();


// What each byte takes escaped: 1 (itself), 2 (a backslash and a letter) or 6 (\u00xx).
constexpr std::array<std::uint8_t, 256> kEscapedSizes = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = kEscapes[c] == 0 ? 1 : kEscapes[c] == 'u' ? 6 : 2;
  return t;
}();

// The first two bytes of each byte's escaped form: the byte itself (and a byte overwritten
// next), or the backslash and its letter.
constexpr std::array<std::array<char, 2>, 256> kEscapeStarts = [] {
  std::array<std::array<char, 2>, 256> t{};
  for (std::size_t c = 0; c < 256; ++c)
    t[c] = kEscapes[c] == 0 ? std::array<char, 2>{static_cast<char>(c), 0} : std::array<char, 2>{'\\', kEscapes[c]};
  return t;
}();

// Writes the escaped form of `c` at `p` (two bytes always written); past it.
inline char* escape_byte(char* p, unsigned char c) {
  std::memcpy(p, kEscapeStarts[c].data(), 2);
  if (kEscapedSizes[c] == 6) [[unlikely]] {
    p[2] = '0';
    p[3] = '0';
    p[4] = kHex[c >> 4];
    p[5] = kHex[c & 15];
  }
  return p + kEscapedSizes[c];
}

// The room escape_run needs beyond the escaped bytes it writes.
constexpr std::size_t kRunSlack = 16;

#if defined(__SSE2__)
// Per byte of `v`: all ones where it is a quote or a backslash, where it is a control byte
// (below a space), and where it is either (a byte the string rule escapes).
inline __m128i quoted_bytes(__m128i v) {
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}
inline __m128i control_bytes(__m128i v) {
  const __m128i below_space = _mm_set1_epi8(0x1f);
  return _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
}
inline __m128i bytes_to_escape(__m128i v) { return _mm_or_si128(quoted_bytes(v), control_bytes(v)); }
#endif

// Writes the bytes of [s, end) with their escapes at `p`, which has room for six bytes a byte
// and kRunSlack more; past what it wrote. Sixteen bytes are looked at together: the run up to
// the first byte to escape is copied at once (the whole sixteen are stored, and what follows
// the run is overwritten next), then that byte is escaped and the look goes on right after
// it. A text with a byte to escape only now and then so costs a step per escape rather than
// a step per byte.
char* escape_run_sse2(char* p, const unsigned char* s, const unsigned char* end) {
#if defined(__SSE2__)
  while (end - s >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i special = bytes_to_escape(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask == 0) {
      p += 16;
      s += 16;
      continue;
    }
    const int clean = __builtin_ctz(mask);
    p = escape_byte(p + clean, s[clean]);
    s += clean + 1;
  }
#endif
  for (; s < end; ++s) p = escape_byte(p, *s);
  return p;
}

#if defined(__x86_64__)
// For each set of eight bytes (a bit each: the byte is escaped), the shuffle that lays out the
// eight interleaved with their second bytes (byte i at 2i, its letter at 2i + 1) keeping the
// letters of the escaped bytes only, and the bytes that come out (eight and a letter for each
// bit: a table rather than a count of the bits, which is a call into the compiler's library
// on processors without POPCNT).
struct Expansions {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
  std::array<std::uint8_t, 256> length{};
};
constexpr Expansions kExpansions = [] {
  Expansions t;
  for (unsigned m = 0; m < 256; ++m) {
    unsigned j = 0;
    for (unsigned i = 0; i < 8; ++i) {
      t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * i);
      if (m & (1u << i)) t.shuffle[m][j++] = static_cast<std::uint8_t>(2 * i + 1);
    }
    t.length[m] = static_cast<std::uint8_t>(j);
    for (; j < 16; ++j) t.shuffle[m][j] = 0x80;  // zero; overwritten next
  }
  return t;
}();

// escape_run for a text dense with escapes (a pretty text: a quote or a line break every few
// bytes), with the byte shuffle of SSSE3: sixteen bytes whose escapes are all a backslash and a
// letter (quote, backslash, \b \t \n \f \r) are written in two stores, each byte followed by
// its letter where it is escaped; sixteen bytes holding another control byte (\u00xx) go as
// escape_run_sse2 takes them.
__attribute__((target("ssse3"))) char* escape_run_ssse3(char* p, const unsigned char* s, const unsigned char* end) {
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_16 = _mm_set1_epi8(0x0f);
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  // By the low four bits of a byte below 16: its letter, or 0 where it needs \u00xx.
  const __m128i letters = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
  while (end - s >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i quoted = quoted_bytes(v);
    const __m128i control = control_bytes(v);
    const __m128i special = _mm_or_si128(quoted, control);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      p += 16;
      s += 16;
      continue;
    }
    // The letter of each control byte below 16 (looked up by its low four bits, kept for the
    // bytes below 16 only).
    const __m128i small = _mm_cmpeq_epi8(_mm_max_epu8(v, below_16), below_16);
    const __m128i letter = _mm_and_si128(_mm_shuffle_epi8(letters, _mm_and_si128(v, low_nibble)), small);
    const __m128i lettered = _mm_cmpeq_epi8(_mm_cmpeq_epi8(letter, _mm_setzero_si128()), _mm_setzero_si128());
    if (_mm_movemask_epi8(_mm_andnot_si128(lettered, control)) != 0) {  // a \u00xx among them
      const int clean = __builtin_ctz(mask);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      p = escape_byte(p + clean, s[clean]);
      s += clean + 1;
      continue;
    }
    const __m128i first = _mm_or_si128(_mm_and_si128(special, backslash), _mm_andnot_si128(special, v));
    const __m128i second = _mm_or_si128(_mm_and_si128(quoted, v), letter);
    const unsigned lo = mask & 0xff, hi = mask >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_shuffle_epi8(_mm_unpacklo_epi8(first, second),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kExpansions.shuffle[lo].data()))));
    p += kExpansions.length[lo];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_shuffle_epi8(_mm_unpackhi_epi8(first, second),
                                      _mm_load_si128(reinterpret_cast<const __m128i*>(kExpansions.shuffle[hi].data()))));
    p += kExpansions.length[hi];
    s += 16;
  }
  for (; s < end; ++s) p = escape_byte(p, *s);
  return p;
}

// Read once (a text escaped before this is set, in another file's start-up, goes the SSE2 way).
const bool kHasSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

char* escape_run(char* p, const unsigned char* s, const unsigned char* end) {
#if defined(__x86_64__)
  if (kHasSsse3) return escape_run_ssse3(p, s, end);
#endif
  return escape_run_sse2(p, s, end);
}

// The bytes `s` takes with the escapes of the string rule.
std::size_t escaped_size(std::string_view s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += kEscapedSizes[c];
  return n;
}

// Whether `s` holds a byte of 0x80 or above.
bool has_high_bytes(std::string_view s) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i))) != 0) return true;
#endif
  for (; i < s.size(); ++i)
    if (d[i] >= 0x80) return true;
  return false;
}

// Whether `s` is ASCII without a byte to escape: written as it is.
bool is_plain_ascii(std::string_view s) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    // The high bit of each byte at 0x80 or above joins the mask as it is.
    if (_mm_movemask_epi8(_mm_or_si128(bytes_to_escape(v), v)) != 0) return false;
  }
#endif
  for (; i < s.size(); ++i)
    if (d[i] >= 0x80 || kEscapes[d[i]] != 0) return false;
  return true;
}

// `s` itself when it is valid UTF-8, else its lossy reading kept in `replaced`.
std::string_view valid_utf8(std::string_view s, std::string& replaced) {
  if (!has_high_bytes(s) || text::is_valid_utf8(s)) return s;
  replaced = text::lossy_utf8(s);
  return replaced;
}

// Escapes `s` `step` bytes at a time into `buf` (room for 6 * step + kRunSlack bytes) and hands
// each escaped piece to `sink`; false as soon as `sink` answers false.
template <class Sink>
bool escape_in_pieces(std::string_view s, std::size_t step, char* buf, Sink&& sink) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t at = 0; at < s.size(); at += step) {
    const char* end = escape_run(buf, d + at, d + std::min(s.size(), at + step));
    if (!sink(std::string_view(buf, static_cast<std::size_t>(end - buf)))) return false;
  }
  return true;
}

// Appends `s` with its escapes, a few KB at a time through a buffer of its own.
void append_escaped(std::string& out, std::string_view s) {
  constexpr std::size_t kChunk = 4096;
  char buf[kChunk * 6 + kRunSlack];
  escape_in_pieces(s, kChunk, buf, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

// Room in `out` for `need` more bytes and a little more, growing geometrically: a long string
// is then copied in once, and what follows it (its closing quote, the brackets) does not make
// the buffer double again.
void make_room(std::string& out, std::size_t need) {
  if (out.capacity() - out.size() < need + 2) out.reserve(std::max(out.capacity() * 2, out.size() + need + 64));
}

// Appends `s` (valid UTF-8) with the escapes of the string rule.
void write_escaped(std::string& out, std::string_view s) {
  // A long string's escapes are counted first: a text of many lines and quotes (a tool's
  // pretty answer) would otherwise outgrow its room and be moved again.
  make_room(out, s.size() < kMeasuredStringBytes ? s.size() : escaped_size(s));
  append_escaped(out, s);
}

// Lays out the shortest digits of a scientific form ("d.ddde±x") by the float rule.
void layout_float(std::string& out, const char* sci, const char* end) {
  const char* p = sci;
  if (*p == '-') out += *p++;
  char digits[32];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exp);
  // Value = 0.d1d2... * 10^(exp+1); plain range is 1e-5 <= |v| < 1e16, i.e. -5 <= exp < 16.
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      int int_len = exp + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(static_cast<std::size_t>(int_len - nd), '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, nd - 1);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  char eb[8];
  auto r = std::to_chars(eb, eb + sizeof eb, exp < 0 ? -exp : exp);
  out.append(eb, r.ptr);
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out += '"';
  if (is_plain_ascii(s)) {  // most strings: nothing to check or escape further
    make_room(out, s.size());
    out.append(s);
    out += '"';
    return;
  }
  std::string replaced;
  write_escaped(out, valid_utf8(s, replaced));
  out += '"';
}

bool write_string_body(std::string_view s, std::size_t piece_bytes, const std::function<bool(std::string_view)>& sink) {
  std::string replaced;
  s = valid_utf8(s, replaced);
  // Each escape takes at most six bytes: a piece of the text a sixth of the size fits.
  const std::size_t step = std::max<std::size_t>(1, piece_bytes / 6);
  std::vector<char> piece(6 * step + kRunSlack);
  return escape_in_pieces(s, step, piece.data(), sink);
}

std::string detail::escaped_without_ssse3(std::string_view s) {
  std::string replaced;
  s = valid_utf8(s, replaced);
  std::string out(6 * s.size() + kRunSlack, '\0');
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  out.resize(static_cast<std::size_t>(escape_run_sse2(out.data(), d, d + s.size()) - out.data()));
  return out;
}

void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void write_int(std::string& out, std::int64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

void write_uint(std::string& out, std::uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  out.append(b, r.ptr);
}

namespace {

// The shortest text that reads back as the same value, in the float layout of the writer.
template <class F>
void write_float(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char b[40];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific);
  layout_float(out, b, r.ptr);
}

}  // namespace

void write_f64(std::string& out, double v) { write_float(out, v); }

void write_f32(std::string& out, float v) { write_float(out, v); }

std::string format_f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}

namespace {

// A line break and the indentation of `depth` levels (two spaces each), for the pretty form.
void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 2, ' ');
}

// Writes `root` compact or, with `Pretty`, in the pretty form of dump_pretty (the layout
// pretty() gives the compact text, in the same pass).
template <bool Pretty, class json>
void write_value_impl(std::string& out, const json& root, std::size_t depth = 0) {
  struct Frame {
    const json* v;
    std::size_t index;  // arrays
    typename json::object_t::const_iterator it;  // objects
  };
  std::vector<Frame> stack;
  const json* cur = &root;
  for (;;) {
    // Write `cur`, or open it.
    switch (cur->type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out += "null";
        break;
      case nlohmann::json::value_t::boolean:
        write_bool(out, cur->template get<bool>());
        break;
      case nlohmann::json::value_t::number_integer:
        write_int(out, cur->template get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        write_uint(out, cur->template get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        write_f64(out, cur->template get<double>());
        break;
      case nlohmann::json::value_t::string:
        write_string(out, cur->template get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::binary: {
        // Not produced by the reader; written as the array of its bytes.
        const auto& bytes = cur->get_binary();
        out += '[';
        bool first = true;
        for (auto b : bytes) {
          if (!first) out += ',';
          first = false;
          if constexpr (Pretty) new_line(out, depth + stack.size() + 1);
          write_uint(out, b);
        }
        if (Pretty && !bytes.empty()) new_line(out, depth + stack.size());
        out += ']';
        break;
      }
      case nlohmann::json::value_t::array:
        if (cur->empty()) {
          out += "[]";
          break;
        }
        out += '[';
        stack.push_back({cur, 0, {}});
        break;
      case nlohmann::json::value_t::object:
        if (cur->empty()) {
          out += "{}";
          break;
        }
        out += '{';
        stack.push_back({cur, 0, cur->template get_ref<const typename json::object_t&>().begin()});
        break;
    }
    // Find the next value to write, closing finished containers.
    cur = nullptr;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.v->is_array()) {
        const auto& arr = f.v->template get_ref<const typename json::array_t&>();
        if (f.index < arr.size()) {
          if (f.index > 0) out += ',';
          if constexpr (Pretty) new_line(out, depth + stack.size());
          cur = &arr[f.index++];
          break;
        }
        if constexpr (Pretty) new_line(out, depth + stack.size() - 1);
        out += ']';
      } else {
        const auto& obj = f.v->template get_ref<const typename json::object_t&>();
        if (f.it != obj.end()) {
          if (f.it != obj.begin()) out += ',';
          if constexpr (Pretty) new_line(out, depth + stack.size());
          write_string(out, f.it->first);
          out += Pretty ? ": " : ":";
          cur = &f.it->second;
          ++f.it;
          break;
        }
        if constexpr (Pretty) new_line(out, depth + stack.size() - 1);
        out += '}';
      }
      stack.pop_back();
    }
    if (!cur) return;
  }
}

}  // namespace

void write_value(std::string& out, const nlohmann::json& v) { write_value_impl<false>(out, v); }
void write_value(std::string& out, const nlohmann::ordered_json& v) { write_value_impl<false>(out, v); }

std::string dump(const nlohmann::ordered_json& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string dump(const nlohmann::json& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string pretty(std::string_view c) {
  std::string out;
  out.reserve(c.size() + c.size() / 4);
  std::size_t depth = 0;
  auto newline = [&] {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  for (std::size_t k = 0; k < c.size(); ++k) {
    char ch = c[k];
    switch (ch) {
      case '"': {
        // Copy the whole string, escapes included.
        std::size_t e = k + 1;
        while (e < c.size() && c[e] != '"') e += c[e] == '\\' ? 2 : 1;
        out.append(c.substr(k, e + 1 - k));
        k = e;
        break;
      }
      case '{':
      case '[':
        out += ch;
        if (k + 1 < c.size() && c[k + 1] == (ch == '{' ? '}' : ']')) {
          out += c[++k];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += ch;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string dump_pretty(const nlohmann::json& v) {
  std::string out;
  write_value_impl<true>(out, v);
  return out;
}

std::string dump_pretty(const nlohmann::ordered_json& v) {
  std::string out;
  write_value_impl<true>(out, v);
  return out;
}

void PrettyWriter::next_in_container() {
  if (after_key_) {  // a member's value, on its key's line
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the whole text
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  new_line(out_, empty_.size());
}

PrettyWriter& PrettyWriter::begin_object() {
  next_in_container();
  out_ += '{';
  empty_.push_back(true);
  return *this;
}

PrettyWriter& PrettyWriter::begin_array() {
  next_in_container();
  out_ += '[';
  empty_.push_back(true);
  return *this;
}

PrettyWriter& PrettyWriter::end_object() {
  if (!empty_.back()) new_line(out_, empty_.size() - 1);
  out_ += '}';
  empty_.pop_back();
  return *this;
}

PrettyWriter& PrettyWriter::end_array() {
  if (!empty_.back()) new_line(out_, empty_.size() - 1);
  out_ += ']';
  empty_.pop_back();
  return *this;
}

PrettyWriter& PrettyWriter::key(std::string_view k) {
  next_in_container();
  write_string(out_, k);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

PrettyWriter& PrettyWriter::string(std::string_view s) {
  next_in_container();
  write_string(out_, s);
  return *this;
}

PrettyWriter& PrettyWriter::integer(std::int64_t v) {
  next_in_container();
  write_int(out_, v);
  return *this;
}

PrettyWriter& PrettyWriter::boolean(bool b) {
  next_in_container();
  write_bool(out_, b);
  return *this;
}

PrettyWriter& PrettyWriter::null() {
  next_in_container();
  out_ += "null";
  return *this;
}

PrettyWriter& PrettyWriter::strings(const std::vector<std::string>& items) {
  begin_array();
  for (const std::string& s : items) string(s);
  return end_array();
}

PrettyWriter& PrettyWriter::value(const nlohmann::json& v) {
  next_in_container();
  write_value_impl<true>(out_, v, empty_.size());
  return *this;
}

std::string PrettyWriter::take() {
  empty_.clear();
  after_key_ = false;
  return std::exchange(out_, std::string());
}

}  // namespace vorda::json
