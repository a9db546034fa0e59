/*
 * Turns a file address from the page into a canonical path and answers it only when it lies in one
 * of the given folders. The address is percent-decoded once and must then be absolute. Symlinks
 * and ".." are resolved before the comparison, for the file and for each root alike, so both sides
 * are compared in the same form.
 */
#include "desktop/asset_scope.h"

namespace fs = std::filesystem;

namespace vorda::desktop {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must be there: "%4" is refused since 0 + 2 >= 2, while "%41" gives 4 * 16 + 1
      // = 65, "A".
      if (i + 2 >= s.size()) return err("asset address has a broken escape");
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return err("asset address has a broken escape");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return err("asset address holds a NUL byte");
    out += c;
  }
  return out;
}

bool path_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<fs::path> resolve_asset_path(std::string_view url_path, const std::vector<fs::path>& roots) {
  auto decoded = percent_decode(url_path);
  if (!decoded.ok()) return std::move(decoded).take_error();
  std::string raw = *decoded;
  // "/%2Fhome/a.png" and "//home/a.png" name the same absolute path as "/home/a.png".
  while (raw.size() > 1 && raw[0] == '/' && raw[1] == '/') raw.erase(0, 1);
  fs::path requested(raw);
  if (!requested.is_absolute()) return err("asset path is not absolute");
  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec) return err("asset not found");
  for (const auto& root : roots) {
    if (root.empty()) continue;
    fs::path real_root = fs::canonical(root, ec);
    // A root that cannot be resolved is skipped, since a later one may still hold the file.
    if (ec) continue;
    if (path_within(real, real_root)) {
      if (!fs::is_regular_file(real, ec)) return err("asset not found");
      return real;
    }
  }
  return err("asset path is outside the folders vorda may show");
}

}  // namespace vorda::desktop
