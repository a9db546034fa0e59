/*
 * Turns the import lines of one source file into paths of other recorded files.
 * find_import_targets picks a scanner by extension; the scanner cuts the text into lines, pulls
 * out module names or quoted specifiers, and hands each to its language's resolver. A resolver
 * builds candidate paths in order of preference and returns the first that is in the recorded set,
 * so the disk is not touched here. A name that resolves to nothing is dropped without an error. No
 * state is kept between calls; hits are appended to one vector passed down by reference.
 */
#include "brains/import_targets.h"

#include <unicode/uchar.h>

#include <array>

#include "util/strings.h"
#include "util/text.h"

namespace vorda::brains {

namespace {

// An empty base is the indexed folder itself, so no "/" is put in front: a path such as "/a.rs"
// would not match the recorded "a.rs".
std::string join(const std::string& base, const std::string& name) { return base.empty() ? name : base + "/" + name; }

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Text that ends in a newline yields a last empty line, and empty text yields one empty line; the
// scanners find nothing in either. A "\r" is dropped only before a "\n", so a last line without a
// newline keeps its own.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = nl + 1;
  }
  return out;
}

using text::split;

std::string strip_trailing(std::string s, char c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

std::string before(const std::string& s, std::string_view sep) {
  std::size_t at = s.find(sep);
  return at == std::string::npos ? s : s.substr(0, at);
}

// Letters, digits (any script) and "_" only, and not empty.
bool is_module_name(const std::string& s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size()) {
    bool ok = true;
    char32_t ch = text::decode_char(s, i, ok);
    // Bytes that do not decode refuse the whole name, so it is not looked up at all.
    if (!ok) return false;
    if (ch == U'_') continue;
    if (ch < 0x80) {
      if (!((ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z') || (ch >= U'0' && ch <= U'9'))) return false;
      continue;
    }
    const auto type = u_charType(static_cast<UChar32>(ch));
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!numeric && !text::is_alphabetic(ch)) return false;
  }
  return true;
}

// For "src/a/b.rs" with "src/main.rs" recorded, own is "src/a" and root is "src", so "use
// crate::db::Pool;" is cut to "db" and looked up as "src/db.rs", then "src/db/mod.rs".
void rust_targets(const std::string& rel_path, const std::string& text, const RecordedFiles& recorded,
                  std::vector<std::string>& out) {
  const std::string own = parent_folder(rel_path);
  std::string root = own;
  {
    std::string folder = own;
    for (;;) {
      // The nearest folder upwards with a lib.rs or main.rs becomes the base of "crate::" paths.
      // The test comes before the check for the empty path, so the top folder is tried too; if
      // none matches, root stays the file's own folder.
      if (recorded.count(join(folder, "lib.rs")) || recorded.count(join(folder, "main.rs"))) {
        root = folder;
        break;
      }
      if (folder.empty()) break;
      folder = parent_folder(folder);
    }
  }
  for (const std::string& raw : lines_of(text)) {
    std::string line = text::trim(raw);
    if (line.size() > 10 && starts_with(line, "pub(crate) ")) line = line.substr(11);
    if (line.size() > 10 && starts_with(line, "pub(super) ")) line = line.substr(11);
    if (line.size() > 3 && starts_with(line, "pub ")) line = line.substr(4);
    if (line.size() < 4) continue;
    if (starts_with(line, "mod ")) {
      std::string name = text::trim(strip_trailing(line.substr(4), ';'));
      // An inline module, "mod x {", leaves "x {" here, which is no module name, so it is skipped:
      // its body is in this same file.
      if (!is_module_name(name)) continue;
      if (auto t = resolve_rust_module(own, name, recorded)) out.push_back(*t);
      continue;
    }
    if (!starts_with(line, "use ")) continue;
    std::string rest = text::trim(strip_trailing(line.substr(4), ';'));
    std::string base;
    if (starts_with(rest, "crate::")) {
      base = root;
      rest = rest.substr(7);
    } else if (starts_with(rest, "super::")) {
      base = parent_folder(own);
      rest = rest.substr(7);
    } else if (starts_with(rest, "self::")) {
      base = own;
      rest = rest.substr(6);
    } else {
      // Paths with another start, such as "std::", are not looked up.
      continue;
    }
    std::vector<std::string> items;
    if (starts_with(rest, "{")) {
      // Only the first segment of each piece names a file to look for: "{db::Pool, util}" gives
      // "db" and "util".
      for (const auto& piece : split(strip_trailing(rest.substr(1), '}'), ','))
        items.push_back(text::trim(before(piece, "::")));
    } else {
      items.push_back(text::trim(before(rest, "::")));
    }
    for (const auto& item : items) {
      // A glob or "self" names no file of its own, and an empty item comes from a trailing comma.
      if (item.empty() || item == "*" || item == "self") continue;
      if (auto t = resolve_rust_module(base, item, recorded)) out.push_back(*t);
    }
  }
}

std::string_view skip_white(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    bool ok = true;
    char32_t ch = text::decode_char(s, next, ok);
    // i moves only past characters known to be white space, so the result starts exactly at the
    // first other character or undecodable byte.
    if (!ok || !text::is_white_space(ch)) break;
    i = next;
  }
  return s.substr(i);
}

// The order is the order of preference when several files share a base name. This list also
// decides which extensions find_import_targets treats as scripts.
constexpr std::array<std::string_view, 6> kScriptExts = {"ts", "tsx", "js", "jsx", "mjs", "cjs"};
constexpr std::array<std::string_view, 4> kIndexExts = {"ts", "tsx", "js", "jsx"};

// From folder "src/ui", "../lib/api" drops "ui" and becomes "src/lib/api"; then "src/lib/api.ts"
// and the other extensions are tried, and last "src/lib/api/index.ts" and its kin. Package names
// without "./" or "../" are refused at once.
std::optional<std::string> resolve_script(const std::string& own, const std::string& spec,
                                          const RecordedFiles& recorded) {
  if (!starts_with(spec, "./") && !starts_with(spec, "../")) return std::nullopt;
  std::vector<std::string> parts;
  if (!own.empty()) parts = split(own, '/');
  for (const auto& p : split(spec, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // A path that climbs above the indexed folder can match no recorded file.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  std::string base;
  for (const auto& p : parts) base = join(base, p);
  // The exact path goes first, for specifiers that already carry their extension.
  if (recorded.count(base)) return base;
  for (auto ext : kScriptExts)
    if (auto c = base + "." + std::string(ext); recorded.count(c)) return c;
  for (auto ext : kIndexExts)
    if (auto c = base + "/index." + std::string(ext); recorded.count(c)) return c;
  return std::nullopt;
}

void script_targets(const std::string& rel_path, const std::string& text, const RecordedFiles& recorded,
                    std::vector<std::string>& out) {
  const std::string own = parent_folder(rel_path);
  auto take = [&](std::string_view after) {
    // A pattern counts only when a quoted string follows it, so "from " inside ordinary prose is
    // usually dropped here.
    if (auto spec = read_quoted_spec(skip_white(after)))
      if (auto t = resolve_script(own, *spec, recorded)) out.push_back(*t);
  };
  for (const std::string& line : lines_of(text)) {
    for (std::string_view pattern : {"from ", "require(", "import("}) {
      for (std::size_t at = line.find(pattern); at != std::string::npos; at = line.find(pattern, at + 1))
        take(std::string_view(line).substr(at + pattern.size()));
    }
    const std::string trimmed = text::trim(line);
    // Covers imports without a binding, such as import "./setup", which none of the three patterns
    // above match.
    if (starts_with(trimmed, "import ") && trimmed.find(" from ") == std::string::npos)
      take(std::string_view(trimmed).substr(7));
  }
}

// The words of `s` split at runs of white space.
std::string first_word(std::string_view s) {
  s = skip_white(s);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    bool ok = true;
    char32_t ch = text::decode_char(s, next, ok);
    // Undecodable bytes stay part of the word; only real white space ends it.
    if (ok && text::is_white_space(ch)) break;
    i = next;
  }
  return std::string(s.substr(0, i));
}

void python_targets(const std::string& rel_path, const std::string& text, const RecordedFiles& recorded,
                    std::vector<std::string>& out) {
  const std::string own = parent_folder(rel_path);
  for (const std::string& raw : lines_of(text)) {
    const std::string line = text::trim(raw);
    std::vector<std::string> modules;
    if (line.size() > 4 && starts_with(line, "from ")) {
      std::string m = first_word(std::string_view(line).substr(5));
      if (!m.empty()) modules.push_back(m);
    } else if (line.size() > 6 && starts_with(line, "import ")) {
      // "import a.b as c, d" gives "a.b" and "d": taking the first word of each piece drops the
      // alias.
      for (const auto& piece : split(std::string_view(line).substr(7), ',')) {
        std::string m = first_word(text::trim(piece));
        if (!m.empty()) modules.push_back(m);
      }
    }
    for (const auto& m : modules)
      if (auto t = resolve_python_module(own, m, recorded)) out.push_back(*t);
  }
}

}  // namespace

std::string parent_folder(const std::string& rel_path) {
  std::size_t at = rel_path.rfind('/');
  if (at == std::string::npos || at == 0) return "";
  return rel_path.substr(0, at);
}

std::optional<std::string> read_quoted_spec(std::string_view text) {
  if (text.empty() || (text[0] != '\'' && text[0] != '"')) return std::nullopt;
  // Escapes are not interpreted. An empty pair of quotes gives an empty string, not none.
  std::size_t end = text.find(text[0], 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, end - 1));
}

std::optional<std::string> resolve_rust_module(const std::string& base, const std::string& name,
                                               const RecordedFiles& recorded) {
  for (const std::string& c : {join(base, name + ".rs"), join(base, name + "/mod.rs")})
    if (recorded.count(c)) return c;
  return std::nullopt;
}

// In folder "app/core", "..pkg.mod" has two dots: the first means the folder itself and the second
// climbs to "app", so "app/pkg/mod.py" and then "app/pkg/mod/__init__.py" are tried.
std::optional<std::string> resolve_python_module(const std::string& file_folder, const std::string& module,
                                                 const RecordedFiles& recorded) {
  std::size_t dots = 0;
  while (dots < module.size() && module[dots] == '.') ++dots;
  std::string path;
  for (const auto& part : split(std::string_view(module).substr(dots), '.'))
    if (!part.empty()) path = path.empty() ? part : path + "/" + part;
  std::vector<std::string> bases;
  if (dots == 0) {
    // The top comes first, so a module there wins over one of the same name beside the importing
    // file.
    bases = {"", file_folder};
  } else {
    std::string base = file_folder;
    // More dots than there are folders stay at the top, since the parent of the empty path is
    // empty.
    for (std::size_t i = 1; i < dots; ++i) base = parent_folder(base);
    bases = {base};
  }
  for (const auto& base : bases) {
    std::vector<std::string> candidates;
    if (!path.empty()) {
      candidates = {join(base, path) + ".py", join(base, path) + "/__init__.py"};
    } else {
      // A module of dots alone, as in "from . import x", stands for the package folder, whose file
      // is __init__.py.
      candidates = {join(base, "__init__.py")};
    }
    for (const auto& c : candidates)
      if (recorded.count(c)) return c;
  }
  return std::nullopt;
}

std::vector<std::string> find_import_targets(const std::string& rel_path, const std::string& ext,
                                             const std::string& text, const RecordedFiles& recorded) {
  std::vector<std::string> out;
  if (ext == "rs") {
    rust_targets(rel_path, text, recorded, out);
  } else if (ext == "py") {
    python_targets(rel_path, text, recorded, out);
  } else {
    // The extensions in the list are distinct, so the scanner runs at most once.
    for (auto e : kScriptExts)
      if (ext == e) script_targets(rel_path, text, recorded, out);
  }
  return out;
}

}  // namespace vorda::brains
