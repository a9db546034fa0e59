/*
 * Writes a text in many spellings a service might answer with (JSON escapes, percent encoding,
 * HTML references, base64, hex and mixtures) and searches a text for pieces of a secret in them.
 * The encoders share one signature, so a table can pair each with a name. JSON and numeric HTML
 * escapes go by code point, percent, hex and base64 by byte. shown_piece() goes through
 * echo_forms(), the table that EchoPeer::for_every_echo() also uses, so a form added there is both
 * echoed and looked for.
 */
#include "support/secret_forms.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "util/base64.h"
#include "util/text.h"

namespace vorda::testing {
namespace {

constexpr const char* kLowerHex = "0123456789abcdef";
constexpr const char* kUpperHex = "0123456789ABCDEF";

void append_u(std::string& out, char32_t unit, const char* hex) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 15];
}

// "\uXXXX", a surrogate pair beyond the first plane.
void append_u_escaped(std::string& out, char32_t c, const char* hex) {
  // The 20 bits left after the subtraction are split into two halves of 10. U+1F600 leaves 0xF600,
  // whose upper half 0x3D gives D83D and whose lower half 0x200 gives DE00.
  if (c > 0xFFFF) {
    c -= 0x10000;
    append_u(out, 0xD800 + (c >> 10), hex);
    append_u(out, 0xDC00 + (c & 0x3FF), hex);
  } else {
    append_u(out, c, hex);
  }
}

// As many JSON writers write a character into a string: the quote, the backslash, the solidus
// and control characters escaped.
void append_json_char(std::string& out, char32_t c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '/': out += "\\/"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20)
        append_u(out, c, kLowerHex);
      else
        text::append_utf8(out, c);
  }
}

std::string plain(std::string_view t) { return std::string(t); }

std::string json_solidus(std::string_view t) {
  std::string out;
  for (char32_t c : text::decode_utf8(t)) append_json_char(out, c);
  return out;
}

std::string json_every_char(std::string_view t, const char* hex) {
  std::string out;
  for (char32_t c : text::decode_utf8(t)) append_u_escaped(out, c, hex);
  return out;
}
std::string json_u_lower(std::string_view t) { return json_every_char(t, kLowerHex); }
std::string json_u_upper(std::string_view t) { return json_every_char(t, kUpperHex); }

// Characters of an odd code "\u"-escaped, the others as a JSON writer writes them.
std::string json_mixed(std::string_view t) {
  std::string out;
  for (char32_t c : text::decode_utf8(t)) {
    if (c % 2 == 1)
      append_u_escaped(out, c, kLowerHex);
    else
      append_json_char(out, c);
  }
  return out;
}

// The second pass escapes the backslashes of the first: "/" becomes \/ and then \\\/.
std::string json_twice(std::string_view t) { return json_solidus(json_solidus(t)); }

// The characters that a URI may hold without percent encoding; the tests are on ASCII ranges, so
// no locale plays a part.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_percent(std::string& out, unsigned char c, const char* hex) {
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

// "a b/" becomes a%20b%2F, or a+b%2F with space_as_plus. A real "+" is not unreserved and becomes
// %2B, so it cannot be mistaken for a space.
std::string percent(std::string_view t, const char* hex, bool space_as_plus) {
  std::string out;
  for (unsigned char c : t) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else if (space_as_plus && c == ' ')
      out += '+';
    else
      append_percent(out, c, hex);
  }
  return out;
}
std::string percent_lower(std::string_view t) { return percent(t, kLowerHex, false); }
std::string percent_upper(std::string_view t) { return percent(t, kUpperHex, false); }
std::string percent_form(std::string_view t) { return percent(t, kUpperHex, true); }

std::string percent_every_byte(std::string_view t) {
  std::string out;
  for (unsigned char c : t) append_percent(out, c, kLowerHex);
  return out;
}

// Only what an address cannot hold as it is, in lower case: "+" and "=" stay.
std::string percent_partial(std::string_view t) {
  std::string out;
  for (unsigned char c : t) {
    // Controls, the space and everything from 0x7f up are escaped along with the listed
    // characters: "a/b+c" becomes a%2fb+c.
    if (c <= ' ' || c >= 0x7f || std::string_view("/?#&%\"\\<>").find(static_cast<char>(c)) != std::string_view::npos)
      append_percent(out, c, kLowerHex);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string percent_in_json(std::string_view t) { return json_u_upper(percent_upper(t)); }
std::string json_in_percent(std::string_view t) { return percent_upper(json_u_lower(t)); }

std::string html_decimal(std::string_view t) {
  std::string out;
  for (char32_t c : text::decode_utf8(t)) out += "&#" + std::to_string(static_cast<std::uint32_t>(c)) + ";";
  return out;
}

std::string html_hex(std::string_view t) {
  std::string out;
  for (char32_t c : text::decode_utf8(t)) {
    std::string digits;
    // Digits are taken from the low end and put in front, without leading zeros: "/" gives 2F. The
    // test for empty digits lets the character 0 still give one "0".
    for (char32_t v = c; v > 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kUpperHex[v & 15]);
    out += "&#x" + digits + ";";
  }
  return out;
}

// As an HTML template engine writes text into a page: the characters of HTML and "+" as
// references, the others as they are.
std::string html_template(std::string_view t) {
  std::string out;
  for (char c : t) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '+': out += "&#43;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unpadded(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}
// Changes only the two characters in which the alphabets differ; "=" stays, so this and unpadded()
// can run in either order.
std::string url_alphabet(std::string s) {
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return s;
}
std::string base64_padded(std::string_view t) { return encode_base64(t); }
std::string base64_unpadded(std::string_view t) { return unpadded(encode_base64(t)); }
std::string base64url_padded(std::string_view t) { return url_alphabet(encode_base64(t)); }
std::string base64url_unpadded(std::string_view t) { return unpadded(url_alphabet(encode_base64(t))); }
std::string base64_in_json(std::string_view t) { return json_solidus(encode_base64(t)); }

// The characters of base64 made of the bits of `piece` alone when it starts at bit 8 * align
// of a group of 24 bits.
std::string base64_core(std::string_view piece, std::size_t align) {
  // The filler only moves the piece to its offset; its value does not matter, because characters
  // that hold any of its bits are cut off below.
  const std::string encoded = encode_base64(std::string(align, 'A') + std::string(piece));
  // The start is rounded up and the end down to whole 6-bit characters, which also leaves out
  // padding and bits of whatever would follow. Six bytes at align 1 fill bits 8 to 55, so first is
  // 2 and last is 9, and 7 characters remain. One byte at align 1 fills no character by itself:
  // both are 2 and the result is empty.
  const std::size_t first = (8 * align + 5) / 6, last = 8 * (align + piece.size()) / 6;
  return last > first ? encoded.substr(first, last - first) : std::string();
}

// The text as it stands inside a JSON string written by a writer that leaves "/" alone.
std::string json_dumped(const std::string& t) {
  // Invalid UTF-8 is replaced instead of making dump() throw, as a piece cut by bytes may end
  // inside a character.
  const std::string quoted = nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string split_at_middle(std::string_view t, std::string_view by) {
  // Counted in bytes, so a text of 5 is cut after 2, and a character of several bytes may be cut
  // in two.
  const std::size_t middle = t.size() / 2;
  return std::string(t.substr(0, middle)) + std::string(by) + std::string(t.substr(middle));
}
std::string split_by_crlf(std::string_view t) { return split_at_middle(t, "\r\n"); }
std::string split_by_json_newline(std::string_view t) { return split_at_middle(t, "\\n"); }

// Lines of `width` characters, each ended by CR LF.
std::string wrapped(const std::string& s, std::size_t width) {
  std::string out;
  // A last, shorter line gets its CR LF too: 100 characters at width 64 give lines of 64 and 36.
  // Empty text gives no line.
  for (std::size_t at = 0; at < s.size(); at += width) out += s.substr(at, width) + "\r\n";
  return out;
}
std::string base64_wrapped_64(std::string_view t) { return wrapped(encode_base64(t), 64); }
std::string base64_wrapped_76(std::string_view t) { return wrapped(encode_base64(t), 76); }

std::string hex_of(std::string_view t, const char* digits) {
  std::string out;
  for (unsigned char c : t) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
std::string hex_lower(std::string_view t) { return hex_of(t, kLowerHex); }
std::string hex_upper(std::string_view t) { return hex_of(t, kUpperHex); }

// Every byte as "=XX", lines cut by soft breaks ("=" CR LF) to at most 76 columns.
std::string quoted_printable(std::string_view t) {
  std::string out, line;
  for (unsigned char c : t) {
    const std::string unit = "=" + hex_of(std::string(1, static_cast<char>(c)), kUpperHex);
    // A unit has 3 characters, so 25 of them fill 75 columns and the "=" of the soft break is the
    // 76th. A unit is not split across lines.
    if (line.size() + unit.size() > 75) {
      out += line + "=\r\n";
      line.clear();
    }
    line += unit;
  }
  return out + line;
}

}  // namespace

const std::vector<EchoForm>& judged_forms() {
  static const std::vector<EchoForm> forms = {
      {"split by CR LF", split_by_crlf},
      {"split by a JSON \\n", split_by_json_newline},
      {"JSON \\u lower case", json_u_lower},
      {"base64 wrapped at 64", base64_wrapped_64, true},
      {"base64 wrapped at 76", base64_wrapped_76, true},
      {"base64url unpadded", base64url_unpadded, true},
      {"hex lower case", hex_lower},
      {"hex upper case", hex_upper},
      {"quoted-printable", quoted_printable},
      {"percent every byte", percent_every_byte},
  };
  return forms;
}

const std::vector<EchoForm>& echo_forms() {
  // The order matters: EchoPeer starts out with the first entry, and shown_piece() names the first
  // form that matches a piece.
  static const std::vector<EchoForm> forms = {
      {"as it is", plain},
      {"JSON with \\/", json_solidus},
      {"JSON \\u lower case", json_u_lower},
      {"JSON \\u upper case", json_u_upper},
      {"JSON \\u mixed with plain", json_mixed},
      {"JSON in JSON", json_twice},
      {"percent lower case", percent_lower},
      {"percent upper case", percent_upper},
      {"percent with + for space", percent_form},
      {"percent every byte", percent_every_byte},
      {"percent in part", percent_partial},
      {"percent in JSON \\u", percent_in_json},
      {"JSON \\u in percent", json_in_percent},
      {"HTML decimal", html_decimal},
      {"HTML hex", html_hex},
      {"HTML template", html_template},
      {"base64", base64_padded, true},
      {"base64 unpadded", base64_unpadded, true},
      {"base64url", base64url_padded, true},
      {"base64url unpadded", base64url_unpadded, true},
      {"base64 in JSON with \\/", base64_in_json, true},
  };
  return forms;
}

std::string as_json_string(const std::string& encoded) {
  const std::string quoted = "\"" + encoded + "\"";
  if (!nlohmann::json::parse(quoted, nullptr, false).is_discarded()) return quoted;
  return nlohmann::json(encoded).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns the name of the form and the spelling found for the first piece that shows up, or empty
// text when none does.
std::string shown_piece(std::string_view text, std::string_view secret) {
  // find() matches an empty string everywhere, so without the first test a core too short to
  // search for would count as found.
  auto shows = [&](const std::string& s) { return !s.empty() && text.find(s) != std::string_view::npos; };
  // A secret shorter than the piece size is looked for whole; an empty one yields only empty
  // spellings and so is not found.
  const std::size_t piece_bytes = std::min(kSecretPieceBytes, secret.size());
  // The window moves one byte at a time, so a leak of just part of the secret is noticed wherever
  // that part begins.
  for (std::size_t at = 0; at + piece_bytes <= secret.size(); ++at) {
    const std::string_view piece = secret.substr(at, piece_bytes);
    for (const EchoForm& form : echo_forms()) {
      std::vector<std::pair<std::string, std::string>> looks;  // how, what
      if (form.whole) {
        // Base64 turns 3 bytes into 4 characters, so the same piece has three spellings, depending
        // on what stands before it in the encoded text. Only the characters the piece settles
        // alone are searched for, in both alphabets and with "/" escaped.
        for (std::size_t align = 0; align < 3; ++align) {
          const std::string core = base64_core(piece, align);
          looks.insert(looks.end(), {{"", core}, {" (url)", url_alphabet(core)}, {" in JSON", json_solidus(core)}});
        }
      } else {
        const std::string encoded = form.encode(piece);
        looks.insert(looks.end(),
                     {{"", encoded}, {" in JSON with \\/", json_solidus(encoded)}, {" in JSON", json_dumped(encoded)}});
      }
      for (const auto& [how, look] : looks)
        if (shows(look)) return std::string(form.name) + how + ": " + look;
    }
  }
  return {};
}

}  // namespace vorda::testing
