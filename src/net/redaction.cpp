#include "net/redaction.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "net/http_client.h"
#include "util/base64.h"
#include "util/text.h"

namespace vorda::net {
namespace {

// A text is searched in windows of this many bytes (each with the overlap below added), so
// that the decoded readings of a large error body never take more than a few MiB at once.
constexpr std::size_t kWindowBytes = 256 * 1024;
// Layers of escapes read through: a peer's JSON that quotes an escaped address or a JSON text,
// and our own reader's message quoting that with escapes of its own, make three.
constexpr int kMaxLayers = 3;
// An escape stands for one character in at most ten ("\u{10FFFF}", "&#x10FFFF;", a surrogate
// pair of twelve for four bytes), so three layers of them write one byte in at most 1,000.
constexpr std::size_t kMaxEncodedBytesPerByte = 1000;
// Room for a window to start at a clean escape boundary: it starts at the beginning of a
// run of backslashes that crosses its start (up to this many), and every match that lies
// this close to a window's start lies whole in the window before it as well.
constexpr std::size_t kResyncBytes = 64;

// Space and "+" are one character to the matcher (a form writes a space as "+").
char canonical(char c) { return c == ' ' ? '+' : c; }

// The value as it stands inside a JSON string of a request body we send.
std::string json_escaped(std::string_view value) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '-' || c == '_';
}

// ---- what is looked for ----

struct Needle {
  std::string bytes;           // canonical
  bool lead_partial = false;   // base64: the character before holds some of the secret's bits
  bool trail_partial = false;  // base64: so does the character after (and then the padding)
};

void add_needle(std::vector<Needle>& needles, std::string bytes, bool lead, bool trail) {
  for (char& c : bytes) c = canonical(c);
  for (Needle& n : needles) {
    if (n.bytes != bytes) continue;
    n.lead_partial = n.lead_partial || lead;
    n.trail_partial = n.trail_partial || trail;
    return;
  }
  needles.push_back(Needle{std::move(bytes), lead, trail});
}

// The base64 and base64url characters that encode `form` wherever it stands in a longer
// encoded text: it starts at bit 0, 8 or 16 of a group of 24 bits. Only the characters made of
// the form's bits alone are matched; the one before and the one after, which hold a few of
// them besides bits of the text around, go with a match.
void add_base64_needles(std::vector<Needle>& needles, std::string_view form) {
  for (std::size_t align = 0; align < 3; ++align) {
    std::string shifted(align, '\0');
    shifted.append(form);
    const std::string encoded = encode_base64(shifted);
    const std::size_t first_bit = 8 * align, end_bit = 8 * (align + form.size());
    const std::size_t first = (first_bit + 5) / 6, last = end_bit / 6;
    if (last <= first || last - first < kMinBase64Chars) continue;
    std::string core = encoded.substr(first, last - first);
    std::string url = core;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    const bool lead = first_bit % 6 != 0, trail = end_bit % 6 != 0;
    add_needle(needles, std::move(core), lead, trail);
    add_needle(needles, std::move(url), lead, trail);
  }
}

std::vector<Needle> needles_of(const std::vector<std::string>& secrets) {
  std::vector<Needle> needles;
  for (const std::string& s : secrets) {
    if (s.size() < kMinSecretBytes) continue;
    add_needle(needles, s, false, false);
    // A peer that base64-encodes what it echoes encodes the request as it was sent: the secret
    // as it is, or as a JSON body or an address carried it.
    std::vector<std::string> forms = {s, json_escaped(s), percent_encode(s, true), percent_encode(s, false)};
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    for (const std::string& f : forms) add_base64_needles(needles, f);
  }
  return needles;
}

// ---- readings of a text through layers of escapes ----

// A reading of a window of the text: each byte with the span of the window it stands for.
struct View {
  std::string bytes;                     // canonical
  std::vector<std::uint32_t> from, to;  // empty for the window itself: byte i is [i, i + 1)
  std::uint32_t begin(std::size_t i) const { return from.empty() ? static_cast<std::uint32_t>(i) : from[i]; }
  std::uint32_t end(std::size_t i) const { return to.empty() ? static_cast<std::uint32_t>(i + 1) : to[i]; }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to `max` digits of base 16 (either case) or 10 from `i`: their value and how many there are.
std::pair<char32_t, std::size_t> read_digits(std::string_view s, std::size_t i, bool hex, std::size_t max) {
  char32_t v = 0;
  std::size_t j = i;
  while (j < s.size() && j - i < max) {
    const int d = hex ? hex_value(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
    ++j;
  }
  return {v, j - i};
}

// Exactly `n` hex digits at `i`, either case.
std::optional<char32_t> read_hex(std::string_view s, std::size_t i, std::size_t n) {
  const auto [v, digits] = read_digits(s, i, true, n);
  if (digits != n) return std::nullopt;
  return v;
}

// Appends a Unicode scalar value as UTF-8; false (nothing appended) for anything else.
bool append_scalar(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
  text::append_utf8(out, c);
  return true;
}

// Up to `max` digits of base 16 (or 10) from `i`, closed by `close`: the value and the
// characters read, the closing one included.
std::optional<std::pair<char32_t, std::size_t>> read_closed_number(std::string_view s, std::size_t i, bool hex,
                                                                   std::size_t max, char close) {
  const auto [v, digits] = read_digits(s, i, hex, max);
  const std::size_t j = i + digits;
  if (digits == 0 || j >= s.size() || s[j] != close) return std::nullopt;
  return std::pair{v, digits + 1};
}

// One escape of a layer at s[i] (its trigger character): the characters it stands for
// appended to `out`, and the characters it takes; 0 when none starts there.
using Unit = std::size_t (*)(std::string_view s, std::size_t i, std::string& out);

// JSON string escapes, and the "\u{..}" of Rust-style quoting that our own reader's messages use.
std::size_t json_unit(std::string_view s, std::size_t i, std::string& out) {
  if (i + 1 >= s.size()) return 0;
  switch (s[i + 1]) {
    case '"': case '\\': case '/': case '\'': out += s[i + 1]; return 2;
    case 'b': out += '\b'; return 2;
    case 'f': out += '\f'; return 2;
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case '0': out += '\0'; return 2;
    case 'u': break;
    default: return 0;
  }
  if (i + 2 < s.size() && s[i + 2] == '{') {
    auto n = read_closed_number(s, i + 3, true, 6, '}');
    return n && append_scalar(out, n->first) ? 3 + n->second : 0;
  }
  auto unit = read_hex(s, i + 2, 4);
  if (!unit) return 0;
  if (*unit >= 0xD800 && *unit < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
    auto low = read_hex(s, i + 8, 4);
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      text::append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
      return 12;
    }
  }
  return append_scalar(out, *unit) ? 6 : 0;
}

// Percent-encoding: "%2f" / "%2F", and the "%u002F" of JavaScript's escape().
std::size_t percent_unit(std::string_view s, std::size_t i, std::string& out) {
  if (auto byte = read_hex(s, i + 1, 2)) {
    out += static_cast<char>(*byte);
    return 3;
  }
  if (i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
    auto unit = read_hex(s, i + 2, 4);
    if (unit && append_scalar(out, *unit)) return 6;
  }
  return 0;
}

// HTML character references: numeric, and the named ones an echo of a request may use.
std::size_t html_unit(std::string_view s, std::size_t i, std::string& out) {
  if (i + 1 < s.size() && s[i + 1] == '#') {
    const bool hex = i + 2 < s.size() && (s[i + 2] == 'x' || s[i + 2] == 'X');
    const std::size_t digits = i + 2 + (hex ? 1 : 0);
    auto n = read_closed_number(s, digits, hex, hex ? 6 : 7, ';');
    return n && append_scalar(out, n->first) ? digits - i + n->second : 0;
  }
  static constexpr std::array<std::pair<std::string_view, char>, 12> kNamed{{{"amp;", '&'},
                                                                              {"lt;", '<'},
                                                                              {"gt;", '>'},
                                                                              {"quot;", '"'},
                                                                              {"apos;", '\''},
                                                                              {"sol;", '/'},
                                                                              {"plus;", '+'},
                                                                              {"equals;", '='},
                                                                              {"percnt;", '%'},
                                                                              {"num;", '#'},
                                                                              {"colon;", ':'},
                                                                              {"quest;", '?'}}};
  for (const auto& [name, c] : kNamed) {
    if (s.substr(i + 1, name.size()) == name) {
      out += c;
      return 1 + name.size();
    }
  }
  return 0;
}

struct Layer {
  char trigger;
  Unit unit;
};
constexpr std::array<Layer, 3> kLayers{{{'\\', json_unit}, {'%', percent_unit}, {'&', html_unit}}};

// Reads `in` through one layer of escapes into `out`, whose buffers are reused; false (and
// `out` left unspecified) when `in` holds none of them.
bool decode(const View& in, const Layer& layer, View& out) {
  const std::string_view s = in.bytes;
  std::size_t p = s.find(layer.trigger);
  if (p == std::string_view::npos) return false;
  out.bytes.clear();
  out.from.clear();
  out.to.clear();
  auto keep = [&](std::size_t a, std::size_t b) {
    out.bytes.append(s.data() + a, b - a);
    if (in.from.empty()) {
      const std::size_t at = out.from.size();
      out.from.resize(at + b - a);
      out.to.resize(at + b - a);
      for (std::size_t k = a; k < b; ++k) {
        out.from[at + k - a] = static_cast<std::uint32_t>(k);
        out.to[at + k - a] = static_cast<std::uint32_t>(k + 1);
      }
    } else {
      out.from.insert(out.from.end(), in.from.begin() + static_cast<std::ptrdiff_t>(a),
                      in.from.begin() + static_cast<std::ptrdiff_t>(b));
      out.to.insert(out.to.end(), in.to.begin() + static_cast<std::ptrdiff_t>(a),
                    in.to.begin() + static_cast<std::ptrdiff_t>(b));
    }
  };
  keep(0, p);
  bool changed = false;
  std::string piece;
  while (p < s.size()) {
    piece.clear();
    const std::size_t used = s[p] == layer.trigger ? layer.unit(s, p, piece) : 0;
    if (used == 0) {
      const std::size_t next = std::min(s.size(), s.find(layer.trigger, p + 1));
      keep(p, next);
      p = next;
      continue;
    }
    changed = true;
    for (char c : piece) {
      out.bytes += canonical(c);
      out.from.push_back(in.begin(p));
      out.to.push_back(in.end(p + used - 1));
    }
    p += used;
  }
  return changed;
}

// ---- the search ----

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) of the text

class Matcher {
 public:
  explicit Matcher(const std::vector<Needle>& needles) : needles_(needles) {
    for (std::size_t k = 0; k < needles.size(); ++k)
      by_first_[static_cast<unsigned char>(needles[k].bytes.front())].push_back(k);
  }

  // Every needle in `v`, a reading of the window that starts at `base`, as spans of the text.
  void find(const View& v, std::size_t base, std::vector<Span>& spans) const {
    const std::string_view s = v.bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
      for (std::size_t k : by_first_[static_cast<unsigned char>(s[i])]) {
        const Needle& n = needles_[k];
        if (s.compare(i, n.bytes.size(), n.bytes) != 0) continue;
        std::size_t b = i, e = i + n.bytes.size();
        if (n.lead_partial && b > 0 && is_base64_char(s[b - 1])) --b;
        if (n.trail_partial && e < s.size() && is_base64_char(s[e])) {
          ++e;
          while (e < s.size() && s[e] == '=') ++e;
        }
        spans.emplace_back(base + v.begin(b), base + v.end(e - 1));
      }
    }
  }

 private:
  const std::vector<Needle>& needles_;
  std::array<std::vector<std::size_t>, 256> by_first_;
};

// The buffers of the readings of one window, kept from window to window: the window itself,
// then one reading per layer of escapes (the readings of one layer are made one after another).
struct Readings {
  View window;
  std::array<View, kMaxLayers> layers;
};

// Every needle in `v` (a reading through `depth` layers of escapes) and in its readings
// through the layers after it.
void search_readings(const View& v, int depth, std::size_t base, const Matcher& matcher, Readings& readings,
                     std::vector<Span>& spans) {
  matcher.find(v, base, spans);
  if (depth == kMaxLayers) return;
  View& inner = readings.layers[static_cast<std::size_t>(depth)];
  for (const Layer& layer : kLayers) {
    if (decode(v, layer, inner)) search_readings(inner, depth + 1, base, matcher, readings, spans);
  }
}

// Every needle in the window as it is and read through up to kMaxLayers layers of escapes.
void search_window(std::string_view window, std::size_t base, const Matcher& matcher, Readings& readings,
                   std::vector<Span>& spans) {
  View& raw = readings.window;
  raw.bytes.assign(window);
  for (char& c : raw.bytes) c = canonical(c);
  search_readings(raw, 0, base, matcher, readings, spans);
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  const std::vector<Needle> needles = needles_of(secrets);
  if (needles.empty() || text.empty()) return std::string(text);
  const Matcher matcher(needles);
  std::size_t longest = 0;
  for (const Needle& n : needles) longest = std::max(longest, n.bytes.size());
  // Windows overlap by the longest form a needle can take, so that every match lies whole in
  // one of them; by a window at most (a form longer than that, of a secret of kilobytes in
  // three layers of escapes, is only found where it lies inside one window).
  const std::size_t overlap = std::min(longest * kMaxEncodedBytesPerByte, kWindowBytes) + kResyncBytes;

  std::vector<Span> spans;
  Readings readings;
  for (std::size_t start = 0; start < text.size(); start += kWindowBytes) {
    std::size_t from = start;
    while (from > 0 && start - from < kResyncBytes && text[from - 1] == '\\') --from;
    const std::size_t to = std::min(text.size(), start + kWindowBytes + overlap);
    search_window(text.substr(from, to - from), from, matcher, readings, spans);
    if (to == text.size()) break;
  }
  if (spans.empty()) return std::string(text);

  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < spans.size();) {
    auto [begin, end] = spans[i++];
    while (i < spans.size() && spans[i].first < end) end = std::max(end, spans[i++].second);
    out.append(text.substr(pos, begin - pos));
    out += kRedacted;
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

bool is_secret_header(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {"authorization", "proxy-authorization", "cookie",
                                                             "x-api-key",     "api-key",             "x-goog-api-key",
                                                             "x-auth-token"};
  for (std::string_view n : kNames)
    if (text::ascii_iequals(name, n)) return true;
  return false;
}

}  // namespace vorda::net
