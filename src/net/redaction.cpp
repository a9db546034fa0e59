#include "net/redaction.h"

#include <algorithm>
#include <array>

#include "net/http_client.h"
#include "util/text.h"

namespace vorda::net {
namespace {

// The value as it stands inside a JSON string.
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

void replace_every(std::string& text, std::string_view what) {
  if (what.size() < kMinSecretBytes) return;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 3)) {
    text.replace(pos, what.size(), kRedacted);
  }
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  if (secrets.empty()) return out;
  std::vector<std::string> forms;
  for (const std::string& s : secrets) {
    if (s.size() < kMinSecretBytes) continue;
    forms.push_back(s);
    forms.push_back(json_escaped(s));
    forms.push_back(percent_encode(s, true));
    forms.push_back(percent_encode(s, false));
  }
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  for (const std::string& f : forms) replace_every(out, f);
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
