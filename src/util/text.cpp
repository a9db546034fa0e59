/*
 * Converts between UTF-8 bytes and scalar values, and builds trimming, cutting, counting and case
 * mapping on that. decode_one is the one decoder: validation, repair, whole-text decoding and
 * trimming all step through text with it. Counting and cutting look only for continuation bytes
 * (10xxxxxx), so their character counts hold for valid UTF-8 only. Case mapping runs through
 * case_map_into, which handles ASCII in place and gives other text to ICU.
 */
#include "util/text.h"

#include <algorithm>

#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace vorda::text {
namespace {

// Decodes one scalar value at s[i]. On an ill-formed sequence returns U+FFFD and
// advances over the maximal subpart (Unicode 3.9, "substitution of maximal subparts").
char32_t decode_one(std::string_view s, std::size_t& i, bool& ok) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  ok = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  int need;
  char32_t cp;
  // Range of the second byte. Some leads narrow it: E0 and F0 to shut out overlong forms, ED to
  // shut out surrogates, F4 to stay at or below 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall to the last branch with stray
  // continuation bytes and F5 to FF; that branch consumes one byte.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++i;
    ok = false;
    return 0xFFFD;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      ok = false;
      return 0xFFFD;
    }
    unsigned char cc = b(j);
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (cc < l || cc > h) {
      // The byte that does not fit is left unread, as it may begin the next character: E2 82 41
      // gives U+FFFD, and the next call reads 41 as "A".
      i = j;
      ok = false;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 82 to 20AC (hex).
    cp = (cp << 6) | (cc & 0x3F);
  }
  i = j;
  return cp;
}

// Appends `s` lower- or upper-cased to `out`.
void case_map_into(std::string& out, std::string_view s, bool lower) {
  // ASCII text maps the same under the root locale's full case mapping as letter by letter
  // within ASCII; only other text needs ICU.
  if (is_ascii(s)) {
    // Only the part appended here is mapped; what the caller already had in `out` stays as it was.
    const std::size_t at = out.size();
    out.append(s);
    for (auto c = out.begin() + static_cast<std::ptrdiff_t>(at); c != out.end(); ++c) {
      if (lower && *c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
      if (!lower && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
    return;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  if (lower) {
    u.toLower(icu::Locale::getRoot());
  } else {
    u.toUpper(icu::Locale::getRoot());
  }
  u.toUTF8String(out);  // appends
}

std::string case_map(std::string_view s, bool lower) {
  std::string out;
  case_map_into(out, s, lower);
  return out;
}

}  // namespace

char32_t decode_char(std::string_view s, std::size_t& i, bool& ok) { return decode_one(s, i, ok); }

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above 10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each step consumes at least one byte, so there are never more characters than bytes.
  out.reserve(s.size());
  bool ok;
  for (std::size_t i = 0; i < s.size();) out += decode_one(s, i, ok);
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  bool ok = true;
  for (std::size_t i = 0; i < s.size() && ok;) decode_one(s, i, ok);
  return ok;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  // One bad byte becomes the three bytes of U+FFFD, so the result can outgrow the input; the size
  // is only a starting guess.
  out.reserve(s.size() + 8);
  bool ok;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t c = decode_one(s, i, ok);
    if (ok) {
      out.append(s.substr(start, i - start));
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts the bytes that begin a character: "aé" is 61 C3 A9, of which two do.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of character n + 1, so that all bytes of character n are kept:
      // "aéb" with n = 2 stops at byte 3.
      if (count == n) return std::string(s.substr(0, i));
      ++count;
    }
  }
  return std::string(s);
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0, i = s.size();
  while (i > 0 && count < n) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++count;
  }
  return s.substr(i);
}

std::string_view cut_bytes_at_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte dropped. While it is a continuation byte the cut lies inside a
  // character, so it moves back: "aé" with a limit of 2 gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

std::string_view trim_view(std::string_view s) {
  std::size_t start = 0;
  bool ok;
  while (start < s.size()) {
    std::size_t i = start;
    char32_t c = decode_one(s, i, ok);
    // Ill-formed bytes count as text, so trimming stops at them and leaves them in place.
    if (!ok || !is_white_space(c)) break;
    start = i;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    std::size_t i = lead;
    char32_t c = decode_one(s, i, ok);
    // The character must end exactly at `end`. In 20 80 the walk back reaches the space, but
    // decoding ends one byte early, so the stray 80 is kept.
    if (!ok || i != end || !is_white_space(c)) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

std::string trim_start(std::string_view s) {
  std::string_view t = trim_view(s);
  if (t.empty()) return {};
  // The view from trim_view points into `s`, so the pointer difference is the number of leading
  // bytes removed.
  return std::string(s.substr(static_cast<std::size_t>(t.data() - s.data())));
}

std::string trim_end(std::string_view s) {
  std::string_view t = trim_view(s);
  if (t.empty()) return {};
  // Leading white space plus the trimmed length gives the end of the text, which keeps the front
  // untouched.
  return std::string(s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size()));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_lower(std::string_view s) { return case_map(s, true); }
void append_lower(std::string& out, std::string_view s) { case_map_into(out, s, true); }
std::string to_upper(std::string_view s) { return case_map(s, false); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string normalize(std::string_view s) { return to_lower(trim_view(s)); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a suffix
  // longer than `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace vorda::text
