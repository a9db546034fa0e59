#include "net/secret_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "util/text.h"

namespace vorda::net {
namespace {

// Layers of JSON string escapes undone: a peer's JSON quoting a JSON text, and that quoted again.
constexpr int kMaxJsonLayers = 3;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the two hex digits at s[i], or -1.
int hex_byte(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return -1;
  const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The value of a base64 or base64url character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!is_space(c)) out += c;
  return out;
}

// ---- what is looked for ----

// The runs of the secrets: every run of kSecretRunChars bytes, and the shorter secrets whole,
// each kept by its length as the number its bytes make.
class Needles {
 public:
  explicit Needles(const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
      if (s.empty() || is_scheme_form(s, secrets)) continue;
      add(s);
      if (std::any_of(s.begin(), s.end(), is_space)) add(without_space(s));
    }
    for (std::size_t n = 1; n <= kSecretRunChars; ++n)
      if (!by_length_[n].empty()) lengths_.push_back(n);
  }

  bool empty() const { return lengths_.empty(); }
  // The fewest bytes a match takes.
  std::size_t shortest() const { return lengths_.empty() ? 0 : lengths_.front(); }

  // Whether any of them is in `s`.
  bool in(std::string_view s) const {
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto first = static_cast<unsigned char>(s[i]);
      if (!first_bytes_[first]) continue;
      for (std::size_t len : lengths_) {
        if (i + len > n) break;
        if (len > 1) {
          const std::size_t pair = first | static_cast<std::size_t>(static_cast<unsigned char>(s[i + 1])) << 8;
          if (!(first_pairs_[pair / 64] >> (pair % 64) & 1)) continue;
        }
        if (by_length_[len].count(pack(s.data() + i, len)) != 0) return true;
      }
    }
    return false;
  }

 private:
  static std::uint64_t pack(const char* p, std::size_t len) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, len);
    return v;
  }

  // "Bearer {token}" with the token among the secrets: the token alone is what is secret.
  static bool is_scheme_form(const std::string& s, const std::vector<std::string>& secrets) {
    const std::size_t space = s.find(' ');
    if (space == std::string::npos || space == 0) return false;
    const std::string rest = text::trim(std::string_view(s).substr(space + 1));
    return !rest.empty() && rest != s && std::find(secrets.begin(), secrets.end(), rest) != secrets.end();
  }

  void add_run(const char* p, std::size_t len) {
    const auto first = static_cast<unsigned char>(p[0]);
    first_bytes_[first] = true;
    if (len > 1) {
      const std::size_t pair = first | static_cast<std::size_t>(static_cast<unsigned char>(p[1])) << 8;
      first_pairs_[pair / 64] |= std::uint64_t{1} << (pair % 64);
    }
    by_length_[len].insert(pack(p, len));
  }

  void add(std::string_view s) {
    if (s.size() < kSecretRunChars) {
      add_run(s.data(), s.size());
      return;
    }
    for (std::size_t i = 0; i + kSecretRunChars <= s.size(); ++i) add_run(s.data() + i, kSecretRunChars);
  }

  std::array<bool, 256> first_bytes_{};
  std::array<std::uint64_t, 65536 / 64> first_pairs_{};
  std::array<std::unordered_set<std::uint64_t>, kSecretRunChars + 1> by_length_;
  std::vector<std::size_t> lengths_;
};

// ---- readings ----

// One layer of JSON string escapes undone into `out`; false when `in` holds none.
bool json_unescaped(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  bool changed = false;
  auto unit_at = [&](std::size_t i) -> int {  // the value of "\uXXXX" at i, or -1
    if (i + 6 > in.size() || in[i] != '\\' || in[i + 1] != 'u') return -1;
    const int hi = hex_byte(in, i + 2), lo = hex_byte(in, i + 4);
    return hi < 0 || lo < 0 ? -1 : hi * 256 + lo;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out += in[i];
      continue;
    }
    const char e = in[i + 1];
    char plain = 0;
    switch (e) {
      case '"': case '\\': case '/': plain = e; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      default: break;
    }
    if (plain != 0) {
      out += plain;
      ++i;
      changed = true;
      continue;
    }
    const int unit = unit_at(i);
    if (unit < 0) {
      out += in[i];
      continue;
    }
    changed = true;
    if (unit >= 0xD800 && unit < 0xDC00) {
      const int low = unit_at(i + 6);
      if (low >= 0xDC00 && low < 0xE000) {
        text::append_utf8(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 11;
        continue;
      }
    }
    if (unit < 0xD800 || unit >= 0xE000) text::append_utf8(out, static_cast<char32_t>(unit));
    i += 5;  // a lone surrogate stands for nothing
  }
  return changed;
}

// Quoted-printable decoded: "=XX" is a byte, "=" before a line break is a soft break.
std::string quoted_printable_decoded(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
      continue;
    }
    if (const int byte = hex_byte(in, i + 1); byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else if (in.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 1 < in.size() && in[i + 1] == '\n') {
      i += 1;
    } else {
      out += '=';
    }
  }
  return out;
}

// Percent-encoding decoded: "%XX" is a byte.
std::string percent_decoded(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const int byte = in[i] == '%' ? hex_byte(in, i + 1) : -1;
    if (byte < 0) {
      out += in[i];
      continue;
    }
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

class Search {
 public:
  explicit Search(const Needles& needles) : needles_(needles) {}

  // Whether a needle is in `s`, or in the bytes that a run of hex digits or of base64
  // characters in it stands for, read from every start a run may have.
  bool in_reading(std::string_view s) {
    if (needles_.in(s)) return true;
    // Two hex digits make a byte, four base64 characters three.
    const std::size_t bytes = needles_.shortest();
    return in_runs(s, [](char c) { return hex_digit(c) >= 0; }, 2 * bytes,
                   [this](std::string_view run) { return in_hex(run); }) ||
           in_runs(s, [](char c) { return base64_value(c) >= 0; }, (4 * bytes + 2) / 3,
                   [this](std::string_view run) { return in_base64(run); });
  }

 private:
  // Whether `look` finds a needle in a maximal run of characters of `member` at least
  // `fewest` long (shorter ones stand for fewer bytes than the shortest needle).
  template <class Member, class Look>
  bool in_runs(std::string_view s, Member member, std::size_t fewest, Look look) {
    for (std::size_t i = 0; i < s.size();) {
      if (!member(s[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < s.size() && member(s[end])) ++end;
      if (end - i >= fewest && look(s.substr(i, end - i))) return true;
      i = end;
    }
    return false;
  }

  bool in_hex(std::string_view run) {
    for (std::size_t start = 0; start < 2; ++start) {
      bytes_.clear();
      for (std::size_t i = start; i + 1 < run.size(); i += 2) bytes_ += static_cast<char>(hex_byte(run, i));
      if (needles_.in(bytes_)) return true;
    }
    return false;
  }

  bool in_base64(std::string_view run) {
    for (std::size_t start = 0; start < 4; ++start) {
      bytes_.clear();
      std::uint32_t bits = 0;
      int held = 0;
      for (std::size_t i = start; i < run.size(); ++i) {
        bits = bits << 6 | static_cast<std::uint32_t>(base64_value(run[i]));
        held += 6;
        if (held >= 8) {
          held -= 8;
          bytes_ += static_cast<char>(bits >> held & 0xFF);
        }
      }
      if (needles_.in(bytes_)) return true;
    }
    return false;
  }

  const Needles& needles_;
  std::string bytes_;
};

}  // namespace

bool holds_secret(std::string_view text, const std::vector<std::string>& secrets) {
  const Needles needles(secrets);
  if (needles.empty() || text.empty()) return false;
  if (needles.in(text)) return true;

  // JSON string escapes undone, layer after layer.
  std::string unescaped(text), next;
  for (int layer = 0; layer < kMaxJsonLayers && json_unescaped(unescaped, next); ++layer) unescaped.swap(next);

  Search search(needles);
  const std::string plain = without_space(unescaped);
  if (search.in_reading(plain)) return true;
  if (unescaped.find('=') != std::string::npos) {
    const std::string qp = without_space(quoted_printable_decoded(unescaped));
    if (qp != plain && search.in_reading(qp)) return true;
  }
  if (plain.find('%') != std::string::npos) {
    const std::string percent = percent_decoded(plain);
    if (percent != plain && search.in_reading(percent)) return true;
  }
  return false;
}

std::string quotable(std::string_view text, const std::vector<std::string>& secrets) {
  return holds_secret(text, secrets) ? std::string(kPeerTextLeftOut) : std::string(text);
}

bool body_holds_secret(const Response& response, const std::vector<std::string>& more) {
  if (response.secret_taken_out) return true;
  std::vector<std::string> secrets = response.secrets;
  secrets.insert(secrets.end(), more.begin(), more.end());
  return holds_secret(response.body, secrets);
}

}  // namespace vorda::net
