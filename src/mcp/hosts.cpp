/*
 * Puts an MCP server entry into the configuration files of other tools, five in JSON and one in
 * TOML. Each file takes the same path: read a snapshot, work out the new content, stop if nothing
 * differs, create the folder, then replace the file against that snapshot so that a change made in
 * between is noticed. JSON is parsed and written anew as a whole, which is why its numbers are
 * first checked for exact round trips. TOML is edited as text, so the lines around the entry stay
 * as they were. The files do not depend on each other, and only those really written are named in
 * the final log line.
 */
#include "mcp/hosts.h"

#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <utility>

#include "json/record.h"
#include "json/text_reader.h"
#include "json/writer.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "runtime/web_service.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::mcp {
namespace {

using Json = nlohmann::json;

constexpr const char* kTableHeader = "[mcp_servers.vorda]";
// Tables of the older products, renamed in this order.
constexpr std::array<const char*, 2> kOlderTableHeaders = {"[mcp_servers.brimcote]", "[mcp_servers.fenlow]"};
// Entry names of the older products and the names they move to, in this order.
constexpr std::array<std::pair<const char*, const char*>, 4> kOlderEntries = {{
    {"brimcote-cloud", "vorda-cloud"},
    {"brimcote", "vorda"},
    {"fenlow-cloud", "vorda-cloud"},
    {"fenlow", "vorda"},
}};
// What a moved entry's command has replaced, in this order.
constexpr std::array<std::pair<const char*, const char*>, 6> kCommandRewrites = {{
    {"BrimCote.exe", "vorda.exe"},
    {"brimcote.exe", "vorda.exe"},
    {"Fenlow.exe", "vorda.exe"},
    {"fenlow.exe", "vorda.exe"},
    {"BrimCote\\", "vorda\\"},
    {"BrimCote/", "vorda/"},
}};
// A file created here gets the mode a plain write would usually give it.
constexpr mode_t kNewFileMode = 0644;

std::shared_ptr<spdlog::logger> logger() { return log::get("mcp_hosts"); }

using text::replace_all;

// ---- reading a file ----

// The file's snapshot and text; none (after the warning) when it exists but cannot be read.
std::optional<platform::FileSnapshot> read_host_file(const fs::path& path) {
  // A missing file is not a problem at this point: its snapshot comes back with `exists` false,
  // and the callers start from default content.
  auto snap = platform::read_snapshot(path);
  std::string problem;
  if (!snap) {
    problem = snap.error();
  } else if (!text::is_valid_utf8(snap->bytes)) {
    problem = "the file is not valid UTF-8";
  } else {
    return std::move(snap).value();
  }
  logger()->warn("{} is unreadable, skipping MCP registration: {}", path.string(), problem);
  return std::nullopt;
}

// ---- numbers that must come back exactly ----

// A decimal number as significant digits d1 d2 … and an exponent: 0.d1d2… × 10^exponent,
// without leading or trailing zeros; zero has no digits.
struct Decimal {
  // The defaulted comparison looks at all three members, so two numbers are equal only because
  // decimal_of brings every value to one normal form: 1.50 and 15e-1 both become digits "15" with
  // exponent 1.
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// Expects a well-formed JSON number. For "0.00120e2" the digits are "000120" with one before the
// point; dropping three leading zeros moves the point to -2, the trailing zero goes, and adding
// the exponent 2 gives digits "12" with exponent 0, that is 0.12.
Decimal decimal_of(std::string_view number) {
  Decimal d;
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') {
    d.negative = true;
    ++i;
  }
  long point = 0;
  bool after_point = false;
  for (; i < number.size(); ++i) {
    char c = number[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      d.digits += c;
      if (!after_point) ++point;
    } else {
      break;
    }
  }
  long exp = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) neg = number[i++] == '-';
    // Digits stop counting once the exponent has reached 10^9, so a very long exponent stays below
    // 10^10 instead of overflowing.
    for (; i < number.size(); ++i)
      if (exp < 1'000'000'000) exp = exp * 10 + (number[i] - '0');
    if (neg) exp = -exp;
  }
  std::size_t lead = d.digits.find_first_not_of('0');
  if (lead == std::string::npos) return Decimal{};  // zero, whatever its sign
  d.digits.erase(0, lead);
  point -= static_cast<long>(lead);
  // Trailing zeros can go without touching the exponent, because it is counted from the front of
  // the digits.
  d.digits.erase(d.digits.find_last_not_of('0') + 1);
  d.exponent = point + exp;
  return d;
}

// The text the writers give for a number as the reader takes it in.
std::string written_form(const vorda::json::Number& n) {
  switch (n.sort) {
    case vorda::json::Number::Unsigned:
      return std::to_string(n.u);
    case vorda::json::Number::Signed:
      return std::to_string(n.i);
    case vorda::json::Number::Float:
      break;
  }
  return vorda::json::format_f64(n.f);
}

// The first number of a well-formed JSON text whose value would not be written back
// exactly (an integer beyond 64 bits, more digits than a double keeps), if any.
std::optional<std::string> inexact_number(std::string_view text) {
  // Digits inside strings are not numbers, so the scan has to know at each character whether it is
  // within one.
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    // In well-formed JSON a minus or a digit outside a string can only begin a number; true, false
    // and null contain neither.
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
    std::string_view token = text.substr(i, end == std::string_view::npos ? text.size() - i : end - i);
    vorda::json::TextReader reader(token);
    vorda::json::Number n;
    // Compares values, not spellings: 1.50 passes although it would be written differently, while
    // 9007199254740993.0 is reported because the nearest double is 9007199254740992.
    if (!reader.read_number(n, "a number") || decimal_of(token) != decimal_of(written_form(n)))
      return std::string(token);
    // One less than the token's length, since the loop's own increment takes the last step.
    i += token.size() - 1;
  }
  return std::nullopt;
}

// ---- replacing a file ----

// Whether the file now holds the entry (a failure is logged).
bool replace_host_file(const fs::path& path, const platform::FileSnapshot& read, std::string_view text,
                       const HostRegistration& reg) {
  // Has to run between the read and the replacement, so that a change made by the hook meets a
  // snapshot that is already out of date.
  if (reg.before_replace) reg.before_replace(path);
  auto done = platform::replace_file(path, text, kNewFileMode, &read);
  if (!done) {
    logger()->warn("could not write {}: {}", path.string(), done.error());
    return false;
  }
  // There is no second attempt here: the new text was computed from the old content and would undo
  // the other program's change.
  if (*done == platform::Replaced::ChangedMeanwhile) {
    logger()->warn("{} was changed by another program while vorda registered its MCP server; it is left as it is "
                   "until the next start",
                   path.string());
    return false;
  }
  return true;
}

// The folder the file (a link's target) lives in, created with its parents.
std::error_code create_folder_of(const fs::path& path, fs::path& folder) {
  // `folder` is filled before anything can fail, so the caller can name it in a warning. It is
  // empty for a bare file name, and then there is nothing to create.
  folder = platform::follow_links(path).parent_path();
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
  return ec;
}

// ---- JSON entries ----

void rewrite_moved_entry(Json& entry, const HostRegistration& reg) {
  if (!entry.is_object()) return;
  if (auto url = entry.find("url"); url != entry.end() && url->is_string()) {
    std::string s = url->get<std::string>();
    // Each replacement works on the result of the one before, so the order of the list can matter.
    for (const auto& host : reg.older_web_hosts) s = replace_all(std::move(s), host, reg.web_host);
    if (s != url->get_ref<const std::string&>()) *url = s;
  }
  if (auto command = entry.find("command"); command != entry.end() && command->is_string()) {
    std::string s = command->get<std::string>();
    // The program name and the folder are replaced by separate pairs: C:\BrimCote\BrimCote.exe
    // first becomes C:\BrimCote\vorda.exe, then C:\vorda\vorda.exe.
    for (auto [from, to] : kCommandRewrites) s = replace_all(std::move(s), from, to);
    if (s != command->get_ref<const std::string&>()) *command = s;
  }
}

// ---- the TOML table ----

bool is_toml_blank(char c) { return c == ' ' || c == '\t'; }

std::string escape_toml_basic(std::string_view s) {
  std::string out;
  // Reading the bytes as unsigned keeps the parts of multi-byte UTF-8 characters, 0x80 and above,
  // out of the control-character test; they are copied unchanged. A tab is allowed as it is in a
  // TOML basic string.
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // A control character would end or break the string: written as an escape.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes the basic string starting at `s[i]` (its opening quote), leaving `i` past the
// closing quote; none for anything else (a literal or multi-line string, an unknown escape).
std::optional<std::string> read_toml_basic_string(std::string_view s, std::size_t& i) {
  // Three quotes open a multi-line string, which must not be taken for an empty basic string
  // followed by something else.
  if (i >= s.size() || s[i] != '"' || s.substr(i, 3) == "\"\"\"") return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1B'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        std::size_t len = s[i] == 'u' ? 4 : 8;
        // Besides the hex digits at least one more character must follow, because the closing
        // quote is still to come.
        if (i + len >= s.size()) return std::nullopt;
        char32_t cp = 0;
        for (std::size_t k = 1; k <= len; ++k) {
          char h = s[i + k];
          int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (v < 0) return std::nullopt;
          cp = cp * 16 + static_cast<char32_t>(v);
        }
        // Values above 0x10FFFF and the surrogate range are not Unicode characters and have no
        // valid UTF-8 form. Eight hex digits just fit into the 32 bits of `cp`.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        text::append_utf8(out, cp);
        // Leaves `i` on the last hex digit; the loop's increment moves past it.
        i += len;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // The text ended before a closing quote.
  return std::nullopt;
}

// Offsets rather than views, so that a line can be replaced in the text by its position.
struct Line {
  std::size_t begin = 0, end = 0;  // the line without its line feed
};

// A final line feed does not produce an additional empty line: "a\nb\n" gives {0,1} and {2,3}. A
// carriage return stays part of its line.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t nl = text.find('\n', begin);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back({begin, end});
    begin = end + 1;
  }
  return lines;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_toml_blank(s[i])) ++i;
  return i;
}

// Only blanks, a comment or a carriage return from `i` on.
bool only_rest_of_line(std::string_view s, std::size_t i) {
  i = skip_blanks(s, i);
  return i == s.size() || s[i] == '#' || s.substr(i) == "\r";
}

// Points the command of the table "[mcp_servers.vorda]" at `executable` when the table has
// exactly one `command = "…"` line in the basic-string form naming another program; any
// other form is left alone. Answers the text, changed or not.
std::string point_table_command(std::string text, std::string_view executable) {
  // The offsets hold only while the text is unchanged; the single edit is therefore the last step
  // of the function.
  const std::vector<Line> lines = split_lines(text);
  std::size_t at = 0;
  // Looks for a line that is the header and nothing more than blanks or a comment. The header text
  // in the middle of another line does not count, and without a real header line the text comes
  // back untouched.
  while (at < lines.size()) {
    std::string_view line = std::string_view(text).substr(lines[at].begin, lines[at].end - lines[at].begin);
    std::size_t i = skip_blanks(line, 0);
    if (line.substr(i, std::string_view(kTableHeader).size()) == kTableHeader &&
        only_rest_of_line(line, i + std::string_view(kTableHeader).size()))
      break;
    ++at;
  }
  if (at == lines.size()) return text;
  std::optional<std::size_t> command_line;
  for (std::size_t k = at + 1; k < lines.size(); ++k) {
    std::string_view line = std::string_view(text).substr(lines[k].begin, lines[k].end - lines[k].begin);
    std::size_t i = skip_blanks(line, 0);
    if (i < line.size() && line[i] == '[') break;  // the next table
    // 7 is the length of "command", here and in the two places below where the key is skipped.
    if (line.substr(i, 7) != "command") continue;
    std::size_t j = skip_blanks(line, i + 7);
    // A line such as command_timeout = 5 is passed over, as the next character after the key is
    // not an equals sign. A bare "command" at the line's end is still counted, and the test for
    // '=' further down then leaves the text alone.
    if (j < line.size() && line[j] != '=') continue;  // another key that starts with "command"
    if (command_line) return text;                    // more than one: left alone
    command_line = k;
  }
  if (!command_line) return text;
  const Line& l = lines[*command_line];
  std::string_view line = std::string_view(text).substr(l.begin, l.end - l.begin);
  std::size_t indent = skip_blanks(line, 0);
  std::size_t i = skip_blanks(line, indent + 7);
  if (i >= line.size() || line[i] != '=') return text;
  i = skip_blanks(line, i + 1);
  auto current = read_toml_basic_string(line, i);
  // The value is compared after decoding, so another spelling of the same path is no reason to
  // rewrite the line. Anything but blanks or a comment behind the value also leaves it as it is.
  if (!current || !only_rest_of_line(line, i) || *current == executable) return text;
  // Only the indentation and, just below, a closing carriage return are taken over from the old
  // line.
  std::string replacement = std::string(line.substr(0, indent)) + "command = \"" + escape_toml_basic(executable) + "\"";
  if (!line.empty() && line.back() == '\r') replacement += '\r';
  text.replace(l.begin, l.end - l.begin, replacement);
  return text;
}

}  // namespace

std::string toml_block(std::string_view executable) {
  return std::string(kTableHeader) + "\ncommand = \"" + escape_toml_basic(executable) + "\"\nargs = [\"--mcp\"]\n";
}

std::optional<fs::path> mcp_server_program() {
  fs::path running = platform::current_exe();
  if (running.empty()) return std::nullopt;
  if (running.filename() == "vorda") return running;
  fs::path beside = running.parent_path() / "vorda";
  std::error_code ec;
  // The error-code overload makes a missing file an ordinary "no" instead of an exception; access
  // then asks whether this user may execute it.
  if (!fs::is_regular_file(beside, ec) || ::access(beside.c_str(), X_OK) != 0) return std::nullopt;
  return beside;
}

std::optional<HostRegistration> host_registration(const fs::path& program) {
  HostRegistration reg;
  reg.executable = program.string();
  // The other tools start the command from their own working folders, where a relative path would
  // lead elsewhere. UTF-8 is needed because the path is written into JSON and TOML text.
  if (!program.is_absolute() || !text::is_valid_utf8(reg.executable)) return std::nullopt;
  reg.profile = platform::user_profile_dir();
  if (auto base = platform::tool_config_dir()) reg.app_data = *base;
  reg.web_host = runtime::web_service_host();
  reg.older_web_hosts = runtime::older_web_hosts();
  return reg;
}

// Older entries are moved before the current one is examined, so an entry that has just been
// renamed to "vorda" is judged by the same rule as one that was already there.
bool upsert_mcp_host_json(const fs::path& path, std::string_view servers_key, const Json& wanted,
                          const Json& default_doc, const HostRegistration& reg) {
  auto read = read_host_file(path);
  if (!read) return false;
  Json doc = default_doc;
  if (read->exists) {
    auto parsed = vorda::json::parse(read->bytes);
    if (!parsed) {
      logger()->warn("{} is malformed, skipping MCP registration: {}", path.string(), parsed.error());
      return false;
    }
    // The whole document is written back, so this covers the tool's own settings too, not just the
    // server entries.
    if (auto number = inexact_number(read->bytes)) {
      logger()->warn("{} is malformed, skipping MCP registration: the number {} would not be written back exactly",
                     path.string(), *number);
      return false;
    }
    doc = std::move(parsed).value();
  }
  if (!doc.is_object()) return false;
  const std::string key(servers_key);
  bool changed = false;
  if (auto servers = doc.find(key); servers != doc.end() && servers->is_object()) {
    for (auto [older, current] : kOlderEntries) {
      auto found = servers->find(older);
      if (found == servers->end()) continue;
      // The value is moved out first, because erasing destroys the element and makes `found`
      // invalid.
      Json entry = std::move(*found);
      servers->erase(found);
      changed = true;
      rewrite_moved_entry(entry, reg);
      // An entry already under the current name wins and the older one is dropped. With "brimcote"
      // and "fenlow" both present and no "vorda", the first becomes "vorda" and the second
      // disappears.
      if (!servers->contains(current)) (*servers)[current] = std::move(entry);
    }
  }
  if (!doc.contains(key)) doc[key] = Json::object();
  Json& servers = doc[key];
  // A value of another kind under the key, null for example, is left alone; nothing has been
  // changed in the document by then.
  if (!servers.is_object()) return false;
  auto mine = servers.find(kHostEntryName);
  // An entry with a "url" is kept even though it differs from `wanted`. Any other difference, an
  // additional key included, replaces the entry as a whole.
  if (mine == servers.end() || (*mine != wanted && !mine->contains("url"))) {
    servers[kHostEntryName] = wanted;
    changed = true;
  }
  // Comes before the folder is created, so a file that needs nothing is not touched at all.
  if (!changed) return false;
  fs::path folder;
  if (auto ec = create_folder_of(path, folder)) {
    logger()->warn("could not create {}: {}", folder.string(), ec.message());
    return false;
  }
  return replace_host_file(path, *read, vorda::json::dump_pretty(doc), reg);
}

// The cases are tried in order: a current header, an older header, a blank or missing file, and
// last a file with other content, which gets the table appended.
bool upsert_mcp_host_toml(const fs::path& path, const HostRegistration& reg) {
  auto read = read_host_file(path);
  if (!read) return false;
  const std::string& old_text = read->bytes;
  std::string text;
  if (old_text.find(kTableHeader) != std::string::npos) {
    text = point_table_command(old_text, reg.executable);
  } else if (auto older = std::find_if(kOlderTableHeaders.begin(), kOlderTableHeaders.end(),
                                       [&](const char* h) { return old_text.find(h) != std::string::npos; });
             older != kOlderTableHeaders.end()) {
    // Only the first older header in list order that occurs is renamed; the command is then
    // corrected in the renamed table.
    text = point_table_command(replace_all(old_text, *older, kTableHeader), reg.executable);
  } else if (text::is_blank(old_text)) {
    text = toml_block(reg.executable);
  } else {
    text = old_text;
    // The blank case is handled above, so the text has a last character. A file holding just "a =
    // 1" becomes "a = 1", an empty line and then the table, with the header at the start of its
    // own line.
    if (text.back() != '\n') text += '\n';
    text += '\n';
    text += toml_block(reg.executable);
  }
  if (text == old_text) return false;
  fs::path folder;
  if (create_folder_of(path, folder)) return false;
  return replace_host_file(path, *read, text, reg);
}

void register_mcp_hosts(const HostRegistration& reg) {
  const Json entry = {{"command", reg.executable}, {"args", Json::array({"--mcp"})}};
  Json stdio_entry = entry;
  // Only the file that keeps its entries under "servers" gets this form with a "type"; the others
  // get `entry`.
  stdio_entry["type"] = "stdio";
  auto default_doc = [](const char* key) { return Json{{key, Json::object()}}; };
  std::vector<std::string> registered;
  auto json_file = [&](const fs::path& path, const char* key, const Json& wanted) {
    // False covers both "already right" and "failed", so neither shows up in the final log line.
    if (upsert_mcp_host_json(path, key, wanted, default_doc(key), reg)) registered.push_back(path.string());
  };
  if (reg.profile) {
    const fs::path& home = *reg.profile;
    json_file(home / ".cursor" / "mcp.json", "mcpServers", entry);
    json_file(home / ".claude.json", "mcpServers", entry);
    json_file(home / ".codeium" / "windsurf" / "mcp_config.json", "mcpServers", entry);
    if (const fs::path codex = home / ".codex" / "config.toml"; upsert_mcp_host_toml(codex, reg))
      registered.push_back(codex.string());
  }
  if (reg.app_data) {
    const fs::path& base = *reg.app_data;
    json_file(base / "Claude" / "claude_desktop_config.json", "mcpServers", entry);
    json_file(base / "Code" / "User" / "mcp.json", "servers", stdio_entry);
  }
  // One line for the files written (six at a first start), none when every file held the entry.
  if (!registered.empty()) logger()->info("registered vorda MCP server in {}", fmt::join(registered, ", "));
}

}  // namespace vorda::mcp
