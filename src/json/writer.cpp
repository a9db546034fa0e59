#include "json/writer.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "util/text.h"

namespace vorda::json {

namespace {

const char kHex[] = "0123456789abcdef";

// Appends `s` (valid UTF-8) with the escapes of the string rule.
void write_escaped(std::string& out, std::string_view s) {
  // Room for the whole text and a little more, growing geometrically: a long string is then
  // copied in once, and what follows it (its closing quote, the brackets) does not make the
  // buffer double again.
  if (out.capacity() - out.size() < s.size() + 2) out.reserve(std::max(out.capacity() * 2, out.size() + s.size() + 64));
  const char* d = s.data();
  std::size_t n = s.size(), run = 0;
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char c = static_cast<unsigned char>(d[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(d + run, k - run);
    run = k + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(d + run, n - run);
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
  bool high = false;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      high = true;
      break;
    }
  }
  if (high && !text::is_valid_utf8(s)) {
    write_escaped(out, text::lossy_utf8(s));
  } else {
    write_escaped(out, s);
  }
  out += '"';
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

template <class json>
void write_value_impl(std::string& out, const json& root) {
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
        out += '[';
        bool first = true;
        for (auto b : cur->get_binary()) {
          if (!first) out += ',';
          first = false;
          write_uint(out, b);
        }
        out += ']';
        break;
      }
      case nlohmann::json::value_t::array:
        out += '[';
        stack.push_back({cur, 0, {}});
        break;
      case nlohmann::json::value_t::object:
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
          cur = &arr[f.index++];
          break;
        }
        out += ']';
      } else {
        const auto& obj = f.v->template get_ref<const typename json::object_t&>();
        if (f.it != obj.end()) {
          if (f.it != obj.begin()) out += ',';
          write_string(out, f.it->first);
          out += ':';
          cur = &f.it->second;
          ++f.it;
          break;
        }
        out += '}';
      }
      stack.pop_back();
    }
    if (!cur) return;
  }
}

void write_value(std::string& out, const nlohmann::json& v) { write_value_impl(out, v); }
void write_value(std::string& out, const nlohmann::ordered_json& v) { write_value_impl(out, v); }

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

std::string dump_pretty(const nlohmann::json& v) { return pretty(dump(v)); }
std::string dump_pretty(const nlohmann::ordered_json& v) { return pretty(dump(v)); }

}  // namespace vorda::json
