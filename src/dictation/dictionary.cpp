/*
 * Stores the user's names and corrections in one JSON file and serves them from a cached copy.
 * init_dictionary has to run first: until it stores the path, edits answer an error and loads give
 * an empty dictionary. Every learn or remove function passes a lambda to edit(), which locks,
 * reads the file past the cache, applies the change and saves; the save empties the cache so the
 * next load sees it. The path, the cache and the edits have separate locks. The cache lock is
 * taken inside the edit lock, so code holding the cache lock must not start an edit.
 */
#include "dictation/dictionary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "json/writer.h"
#include "platform/file_lock.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "rules/similarity.h"
#include "util/log.h"
#include "util/poison_mutex.h"
#include "util/text.h"

namespace vorda::dictation {
namespace fs = std::filesystem;
namespace {

// This installation never shipped dictionary entries of its own, so the one-time clearing only
// marks the file as cleared. The tables stay here for the rule's sake.
const std::vector<std::string>& shipped_names() {
  static const std::vector<std::string> names;
  return names;
}
const std::vector<Pair>& shipped_pairs() {
  static const std::vector<Pair> pairs;
  return pairs;
}

// The host the embedded page is served from.
constexpr std::string_view kPageHost = "localhost";

// A copy of the file with the file's modification second and the clock second of the load.
// load_dictionary checks both before serving it.
struct CacheEntry {
  DictFile dict;
  std::int64_t modified = 0;
  std::int64_t loaded = 0;
};

PoisonMutex& path_lock() {
  static PoisonMutex m;
  return m;
}
std::optional<fs::path>& path_slot() {
  static std::optional<fs::path> p;
  return p;
}
PoisonMutex& cache_lock() {
  static PoisonMutex m;
  return m;
}
std::optional<CacheEntry>& cache_slot() {
  static std::optional<CacheEntry> c;
  return c;
}
// Held by every edit for its whole load, change and save.
PoisonMutex& edit_lock() {
  static PoisonMutex m("Listening dictionary lock poisoned.");
  return m;
}

// The same across processes: the desktop, `vorda --mcp` and the developer harness all edit
// the file, so each load, change and save also holds an flock on a lock file beside it (in
// the data folder they share).
std::filesystem::path edit_lock_file(const fs::path& dictionary) {
  // The lock sits on a file of its own because a save replaces the dictionary file; a lock on the
  // dictionary would stay with the replaced file while another process locked the new one.
  fs::path lock = dictionary;
  lock += ".lock";
  return lock;
}

std::optional<platform::FileLock> lock_for_edit(const fs::path& dictionary) {
  return platform::lock_file(edit_lock_file(dictionary));
}

std::int64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// A missing file gives 0, the value load_dictionary also uses when no path is set.
std::int64_t modified_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

void write_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// Written for a key at indent level 1: items stand at four spaces and the closing bracket at two.
// An empty list stays on the key's line.
void write_string_list(std::string& out, const std::vector<std::string>& list) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    write_indent(out, 2);
    json::write_string(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  write_indent(out, 1);
  out += "]";
}

void write_pair_list(std::string& out, const std::vector<Pair>& list) {
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    write_indent(out, 2);
    out += "{\n";
    write_indent(out, 3);
    out += "\"from\": ";
    json::write_string(out, list[i].from);
    out += ",\n";
    write_indent(out, 3);
    out += "\"to\": ";
    json::write_string(out, list[i].to);
    out += "\n";
    write_indent(out, 2);
    out += i + 1 < list.size() ? "},\n" : "}\n";
  }
  write_indent(out, 1);
  out += "]";
}

// What a read of the file found.
enum class FileState { Missing, Unreadable, Ok };

struct FileRead {
  FileState state = FileState::Missing;
  DictFile dict;
  std::string error;
};

// Keeps a missing file apart from an unreadable one, because edit() may create the first but must
// not save over the second.
FileRead read_file(const fs::path& path) {
  FileRead r;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // exists() answers false with an error when the metadata cannot be read at all.
    r.state = ec ? FileState::Unreadable : FileState::Missing;
    if (ec) r.error = ec.message();
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.state = FileState::Unreadable;
    r.error = std::strerror(errno);
    return r;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  if (!text::is_valid_utf8(text)) {
    r.state = FileState::Unreadable;
    r.error = "stream did not contain valid UTF-8";
    return r;
  }
  auto parsed = records::parse_dict_file_json(text);
  if (!parsed) {
    r.state = FileState::Unreadable;
    r.error = parsed.error();
    return r;
  }
  r.state = FileState::Ok;
  r.dict = std::move(parsed).value();
  return r;
}

// Returns a copy, so no caller holds the path lock while it works on the file. An unusable lock
// looks the same as an unset path.
std::optional<fs::path> current_path() {
  auto g = path_lock().lock();
  if (!g) return std::nullopt;
  return path_slot();
}

void empty_cache() {
  auto g = cache_lock().lock();
  if (g) cache_slot().reset();
}

// Runs one edit: under the edit lock, read the file afresh (a missing file is an empty
// dictionary; a file that cannot be read is left alone and answers an error), let `change`
// decide, and save when it asks to.
template <class F>
Result<bool> edit(F&& change) {
  auto path = current_path();
  if (!path) return err(kNotInitialized);
  // Both locks live until the function returns and so cover the save. Each edit takes them in this
  // order, so two edits cannot each hold one and wait for the other.
  auto g = edit_lock().lock();
  if (!g) return std::move(g).take_error();
  auto held = lock_for_edit(*path);
  if (!held) return err("The listening dictionary could not be locked for the change: " + std::string(std::strerror(errno)));
  // The cached copy may be two seconds old; saving a change based on it could drop what another
  // process has just added.
  FileRead r = read_file(*path);
  if (r.state == FileState::Unreadable)
    return err("The listening dictionary file could not be read, so it was left as it is: " + r.error);
  DictFile dict = std::move(r.dict);
  Result<bool> changed = change(dict);
  // An error or false leaves before the save, and whatever `change` did to the local copy is
  // discarded.
  if (!changed || !*changed) return changed;
  auto saved = save_dictionary(*path, dict);
  if (!saved) return std::move(saved).take_error();
  return true;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

std::vector<std::string_view> dictionary_words(std::string_view text) { return rules::split_white_space(text); }

bool looks_like_url(std::string_view input) {
  std::string t = text::ascii_lower(text::trim_view(input));
  if (t.empty()) return false;
  return t.find("://") != std::string::npos || t.find("http://") != std::string::npos ||
         t.find("https://") != std::string::npos || t.find(kPageHost) != std::string::npos;
}

bool is_blocked_out(std::string_view input) {
  auto chars = text::decode_utf8(text::trim_view(input));
  // Counts code points, not bytes, so a single bullet or asterisk still passes as text. A mixed
  // text such as "**a" is not blocked out either.
  if (chars.size() < 2) return false;
  for (char32_t c : chars) {
    switch (c) {
      case 0x2A: case 0xB7: case 0x2022: case 0x2588: case 0x25A0: case 0x25AA: case 0x25CB: case 0x25CF: case 0x25E6:
        break;
      default:
        return false;
    }
  }
  return true;
}

bool is_filler_word(std::string_view word) {
  static constexpr std::string_view kFillers[] = {"a",  "i",  "an", "to",  "of",  "or",  "in", "on",
                                                  "is", "it", "we", "the", "and", "for", "you"};
  std::string w = text::ascii_lower(word);
  return std::find(std::begin(kFillers), std::end(kFillers), w) != std::end(kFillers);
}

std::string word_key(std::string_view word) {
  auto chars = text::decode_utf8(word);
  auto keep = [](char32_t c) { return c == U'\'' || rules::is_alnum_char(c); };
  // Only the ends are trimmed: "(Anna-Lena)," becomes "anna-lena" with its hyphen kept. When no
  // character qualifies, start reaches the end and the key is empty.
  std::size_t start = 0, end = chars.size();
  while (start < end && !keep(chars[start])) ++start;
  while (end > start && !keep(chars[end - 1])) --end;
  return text::to_lower(text::encode_utf8(std::u32string_view(chars).substr(start, end - start)));
}

// Written by hand, so key order and spacing are fixed. For the default dictionary the opening, the
// four entries and the closing take 2 + 20 + 22 + 17 + 25 + 2 = 88 bytes.
std::string dict_file_to_json(const DictFile& dict) {
  std::string out = "{\n";
  write_indent(out, 1);
  out += "\"vocabulary\": ";
  write_string_list(out, dict.vocabulary);
  out += ",\n";
  write_indent(out, 1);
  out += "\"replacements\": ";
  write_pair_list(out, dict.replacements);
  out += ",\n";
  write_indent(out, 1);
  out += "\"phrases\": ";
  write_pair_list(out, dict.phrases);
  out += ",\n";
  write_indent(out, 1);
  out += "\"shipped_cleared\": ";
  out += dict.shipped_cleared ? "true" : "false";
  out += "\n}";
  return out;
}

DictFile read_dict_file(const fs::path& path) {
  // An unreadable file looks empty from here on, so this result must not be changed and saved
  // back; edit() uses read_file for that reason.
  FileRead r = read_file(path);
  return r.state == FileState::Ok ? std::move(r.dict) : DictFile{};
}

Status save_dictionary(const fs::path& path, const DictFile& dict) {
  // Keeps the mode of the file it replaces; a new file is the owner's alone (it holds
  // people's names).
  auto written = platform::replace_file(path, dict_file_to_json(dict), 0600);
  if (!written) return std::move(written).take_error();
  // Modification times are compared in whole seconds, so a save within the same second as the
  // cached copy would otherwise go unnoticed until the copy aged out.
  empty_cache();
  return {};
}

void clear_shipped_entries(DictFile& dict, const std::vector<std::string>& names, const std::vector<Pair>& pairs) {
  auto is_shipped_name = [&](const std::string& v) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equal_ignoring_case(v, n); });
  };
  auto is_shipped_pair = [&](const Pair& x) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& s) {
      // Both sides have to match, so a pair whose written side the user changed is kept.
      return equal_ignoring_case(x.from, s.from) && equal_ignoring_case(x.to, s.to);
    });
  };
  std::erase_if(dict.vocabulary, is_shipped_name);
  std::erase_if(dict.replacements, is_shipped_pair);
  std::erase_if(dict.phrases, is_shipped_pair);
  dict.shipped_cleared = true;
}

void init_dictionary(const fs::path& path) {
  // The folder is the data folder: made 0700 (or narrowed to it) here, which is also how the
  // MCP mode's first start on a new machine gets its data folder.
  if (path.has_parent_path()) (void)platform::make_private_dirs(path.parent_path());
  // Takes group and other permissions off a regular file this user owns: 0644 has 0044 set there
  // and becomes 0600. Later saves keep the file's mode, so the narrowing lasts.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0)
    ::chmod(path.c_str(), st.st_mode & 0700);
  // Another process may be creating or editing the file at this moment: look and write
  // under the edit lock, or a default written over it could lose what that process learned.
  auto held = lock_for_edit(path);
  if (!held) log::get("dict")->warn("listening dictionary {} could not be locked: {}", path.string(), std::strerror(errno));
  if (::stat(path.c_str(), &st) != 0) {
    // The default already carries the cleared mark, so the next start skips the clearing.
    if (auto s = save_dictionary(path, DictFile{{}, {}, {}, true}); !s)
      log::get("dict")->warn("could not write the default listening dictionary: {}", s.error());
  } else {
    FileRead r = read_file(path);
    if (r.state == FileState::Ok) {
      if (!r.dict.shipped_cleared) {
        // If this save fails, the file keeps its old mark and the next start tries again.
        clear_shipped_entries(r.dict, shipped_names(), shipped_pairs());
        (void)save_dictionary(path, r.dict);
      }
    } else {
      log::get("dict")->warn("listening dictionary {} is unreadable and left as it is: {}", path.string(), r.error);
    }
  }
  // Nothing below touches the file, so other processes may edit it from here on.
  held.reset();
  {
    auto g = path_lock().lock();
    if (g) path_slot() = path;
  }
  // A new path never serves a copy cached from another file.
  empty_cache();
}

Result<fs::path> dictionary_path() {
  auto p = current_path();
  if (!p) return err(kNotInitialized);
  return *p;
}

DictFile load_dictionary() {
  auto path = current_path();
  // Taken before the file is read: if the file changes in between, the cached entry carries the
  // older second and the next load normally reads again.
  std::int64_t m = path ? modified_seconds(*path) : 0;
  std::int64_t now = now_seconds();
  auto g = cache_lock().lock();
  if (!g) return DictFile{};
  auto& cache = cache_slot();
  if (cache && cache->modified == m) {
    // A clock set back would give a negative age; it counts as 0. A copy loaded at second 100 is
    // served through 102 and read again at 103.
    std::int64_t age = now >= cache->loaded ? now - cache->loaded : 0;
    if (age <= 2) return cache->dict;
  }
  // Read with the cache lock held, so callers arriving together wait for one read and share it. An
  // empty result, from a missing or unreadable file, is cached as well.
  DictFile dict = path ? read_dict_file(*path) : DictFile{};
  cache = CacheEntry{dict, m, now};
  return dict;
}

Result<bool> learn_dictionary_name(std::string_view name) {
  std::string n = text::trim(name);
  if (n.empty()) return err("Add a name or term.");
  // The size is in bytes: exactly 80 pass, which is 40 letters of two bytes each.
  if (n.size() > 80) return err("Keep dictionary names under 80 characters.");
  if (looks_like_url(n)) return err("Don't learn URLs as dictionary names.");
  return edit([&](DictFile& dict) -> Result<bool> {
    // The stored spelling stays: learning "anna" beside "Anna" answers false, and changing the
    // case takes a removal first.
    for (const auto& v : dict.vocabulary)
      if (equal_ignoring_case(v, n)) return false;
    dict.vocabulary.push_back(n);
    return true;
  });
}

Result<bool> remove_dictionary_name(std::string_view name) {
  std::string n = text::trim(name);
  if (n.empty()) return false;
  return edit([&](DictFile& dict) -> Result<bool> {
    // Only the vocabulary is touched. A name that is also the written side of a correction still
    // appears in list_dictionary_names.
    auto removed = std::erase_if(dict.vocabulary, [&](const std::string& v) { return equal_ignoring_case(v, n); });
    return removed > 0;
  });
}

Result<bool> learn_correction(std::string_view heard, std::string_view written) {
  std::string h = text::trim(heard), w = text::trim(written);
  if (h.empty()) return err("Add what vorda heard and what it should write.");
  if (h.size() > 120 || w.size() > 120) return err("Keep dictionary corrections under 120 characters.");
  // An empty written side, or one differing from the heard text only in ASCII case, means forget.
  // That branch runs before the URL and blocked-out tests, so entries those tests would refuse can
  // still be removed.
  const bool forget = w.empty() || equal_ignoring_case(h, w);
  return edit([&](DictFile& dict) -> Result<bool> {
    if (forget) {
      auto same_from = [&](const Pair& p) { return equal_ignoring_case(p.from, h); };
      auto removed = std::erase_if(dict.replacements, same_from) + std::erase_if(dict.phrases, same_from);
      return removed > 0;
    }
    if (looks_like_url(h) || looks_like_url(w)) return err("Don't learn URLs as dictionary replacements.");
    if (is_blocked_out(h) || is_blocked_out(w))
      return err("Don't learn blocked-out text as a dictionary replacement.");
    // Only replacements are searched. A phrase with the same heard text stays in the file, but
    // list_dictionary_corrections shows the replacement instead.
    auto it = std::find_if(dict.replacements.begin(), dict.replacements.end(),
                           [&](const Pair& p) { return equal_ignoring_case(p.from, h); });
    if (it != dict.replacements.end()) {
      // Compared exactly, so a new capitalisation of the written side is saved as a change.
      if (it->to == w) return false;
      it->to = w;
    } else {
      dict.replacements.push_back(Pair{h, w});
    }
    // The written side becomes a vocabulary name too, which hearing_names ranks highest. Changing
    // "kat" from "Cat" to "Kath" adds "Kath" and leaves "Cat" in the vocabulary.
    if (std::none_of(dict.vocabulary.begin(), dict.vocabulary.end(),
                     [&](const std::string& v) { return equal_ignoring_case(v, w); }))
      dict.vocabulary.push_back(w);
    return true;
  });
}

std::vector<std::string> list_dictionary_names() {
  DictFile dict = load_dictionary();
  std::vector<std::string> names;
  auto take = [&](std::string_view s) {
    std::string t = text::trim(s);
    if (t.empty()) return;
    for (const auto& n : names)
      if (equal_ignoring_case(n, t)) return;
    names.push_back(std::move(t));
  };
  // Vocabulary goes first, so its capitalisation wins over that of a correction.
  for (const auto& v : dict.vocabulary) take(v);
  for (const auto& p : dict.replacements) take(p.to);
  for (const auto& p : dict.phrases) take(p.to);
  // The order is by bytes, so a name starting with a non-ASCII letter such as "É" comes after
  // those starting with "z".
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return text::ascii_lower(a) < text::ascii_lower(b); });
  return names;
}

std::vector<Pair> list_dictionary_corrections() {
  DictFile dict = load_dictionary();
  std::vector<Pair> out;
  auto take = [&](const Pair& p) {
    for (const auto& o : out)
      if (equal_ignoring_case(o.from, p.from)) return;
    out.push_back(p);
  };
  // Replacements go first, so they hide a phrase with the same heard text.
  for (const auto& p : dict.replacements) take(p);
  for (const auto& p : dict.phrases) take(p);
  std::stable_sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) {
    return text::ascii_lower(a.from) < text::ascii_lower(b.from);
  });
  return out;
}

}  // namespace vorda::dictation
