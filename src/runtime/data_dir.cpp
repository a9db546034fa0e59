/*
 * Works out where the program's files live and brings an older folder's contents along while the
 * data folder holds no database. The functions for the database, dictionary, tools, audio and
 * models start at resolve_data_dir, so the look at older folders is repeated on each such call and
 * ends early once a database is present. Resource lookup builds on the models and bin folders and
 * falls back to places around the executable. Copying and renaming treat an SQLite database and
 * its write-ahead log as one unit. The log functions and the mcp_ pair do not go through
 * resolve_data_dir, so they never set off a take-over.
 */
#include "runtime/data_dir.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::runtime {
namespace {

// "Exists" throughout: the path's metadata can be read (a folder counts as well).
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The order of the names is the order of preference: with both "vorda.db" and "fenlow.db" in the
// folder, "vorda.db" is the answer.
std::optional<fs::path> first_present_db(const fs::path& dir) {
  for (const char* name : {kDbFile, kBrimcoteDbFile, kFenlowDbFile}) {
    if (present(dir / name)) return dir / name;
  }
  return std::nullopt;
}

// Compares the paths component by component as written, without asking the file system, so links
// are not resolved and neither path has to exist.
bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// `name` below the folder `parent` answers, created (0700) if missing.
Result<fs::path> dir_below(Result<fs::path> parent, const char* name) {
  // Handing a failed parent straight on lets callers nest these calls and still report the first
  // error.
  if (!parent) return parent;
  fs::path dir = *parent / name;
  if (auto st = platform::make_private_dirs(dir); !st) return std::move(st).take_error();
  return dir;
}

Result<fs::path> sub_dir(const char* name) { return dir_below(resolve_data_dir(), name); }

bool is_sqlite_file(const fs::path& p) {
  // A file that cannot be opened or is shorter than 16 bytes gives a smaller gcount and so counts
  // as no database. The sixteenth byte compared is the zero that ends the SQLite header text.
  std::ifstream in(p, std::ios::binary);
  std::array<char, 16> head{};
  in.read(head.data(), head.size());
  return in.gcount() == 16 && std::string_view(head.data(), 16) == std::string_view("SQLite format 3\0", 16);
}

bool is_db_side_file(const fs::path& dir, const std::string& name) {
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    if (text::ends_with(name, suffix)) {
      // For "x.db-wal" the base is "x.db", and the file counts only while "x.db" lies beside it. A
      // "-wal" file without its database is treated as an ordinary file.
      std::string base = name.substr(0, name.size() - suffix.size());
      if (text::ends_with(base, ".db") && present(dir / base)) return true;
    }
  }
  return false;
}

// Copies a database with SQLite's online backup into a temporary file beside the target,
// then renames it into place, so a failed copy leaves nothing behind.
Status backup_database(const fs::path& from, const fs::path& to) {
  // The temporary name extends the target's own, which keeps both in one folder and lets the final
  // rename work within one file system.
  fs::path tmp = to;
  tmp += ".takeover-tmp";
  std::error_code ec;
  // A temporary file left by an interrupted copy would otherwise be opened as the destination.
  fs::remove(tmp, ec);
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  auto close_both = [&] {
    // SQLite usually hands out a handle even when opening fails, and that one has to be closed
    // too.
    if (src) sqlite3_close(src);
    if (dst) sqlite3_close(dst);
    src = dst = nullptr;
  };
  std::string error;
  if (sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = src ? sqlite3_errmsg(src) : "out of memory";
  } else if (sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = dst ? sqlite3_errmsg(dst) : "out of memory";
  } else {
    // Lets SQLite retry for up to five seconds when another connection holds a lock on the source,
    // instead of failing at once.
    sqlite3_busy_timeout(src, 5000);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
      error = sqlite3_errmsg(dst);
    } else {
      // A page count of -1 copies the whole database in one step, so SQLITE_DONE is the only
      // result that means a complete copy.
      int rc = sqlite3_backup_step(b, -1);
      sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE) error = sqlite3_errstr(rc);
    }
  }
  // Both connections must be closed before the checks below: closing the last connection to the
  // copy is what folds in and removes its -wal.
  close_both();
  fs::path tmp_wal = tmp;
  tmp_wal += "-wal";
  // Only the main file is renamed, so pages still waiting in a -wal would be missing from the
  // result. Such a copy is given up.
  if (error.empty() && present(tmp_wal)) error = "the copy of " + from.filename().string() + " kept a write-ahead log";
  if (error.empty()) {
    // The copy keeps the source's journal mode; its own -wal was checkpointed on close.
    fs::rename(tmp, to, ec);
    if (ec) error = ec.message();
  }
  if (!error.empty()) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::path side = tmp;
      side += suffix;
      fs::remove(side, ec);
    }
    return err(error);
  }
  return {};
}

// Takes over one older folder; nothing of it is reported.
void take_over(const fs::path& older, const fs::path& data) {
  auto log = log::get("app_lib");
  if (!present(data)) {
    std::error_code ec;
    // A rename moves everything in one step, but it cannot cross file systems, for example. On
    // failure the contents are copied and the older folder stays where it is.
    fs::rename(older, data, ec);
    if (ec) {
      auto st = copy_dir_merge(older, data);
      if (!st) log->warn("copying {} into {} stopped: {}", older.string(), data.string(), st.error());
    }
  } else {
    auto st = copy_dir_merge(older, data);
    if (!st) log->warn("copying {} into {} stopped: {}", older.string(), data.string(), st.error());
  }
  // Only "fenlow.db" is renamed. A "brimcote.db" keeps its name, which first_present_db accepts as
  // it is.
  if (!present(data / kDbFile) && present(data / kFenlowDbFile)) {
    auto st = move_database(data / kFenlowDbFile, data / kDbFile);
    if (!st) log->warn("could not rename {} to {}: {}", kFenlowDbFile, kDbFile, st.error());
  }
  log->info("took over the older data folder {}", older.string());
}

}  // namespace

Result<fs::path> resolve_data_dir() {
  auto base = platform::appdata_dir();
  if (!base) return base;
  fs::path data = *base / kAppIdentifier;
  // Once the data folder holds a database, older folders are never looked at again, so
  // files deleted since are not brought back by a second copy.
  if (!first_present_db(data)) {
    fs::path parent = data.parent_path();
    for (const char* name : {kOlderBrimcoteFolder, kOlderFenlowFolder}) {
      fs::path older = parent / name;
      if (same_path(older, data)) continue;
      // Picks the first database name present in the older folder. The last name is taken
      // untested, so the check below decides whether there is a database at all.
      fs::path candidate = present(older / kDbFile)           ? older / kDbFile
                           : present(older / kBrimcoteDbFile) ? older / kBrimcoteDbFile
                                                              : older / kFenlowDbFile;
      if (!present(candidate)) continue;
      take_over(older, data);
      // The first older folder with a database ends the search, so the two older folders are never
      // mixed.
      break;
    }
  }
  // The folder holds tokens and people's words: 0700, also when an earlier start left it open.
  if (auto st = platform::make_private_dirs(data); !st) return std::move(st).take_error();
  return data;
}

Result<fs::path> db_path() {
  auto data = resolve_data_dir();
  if (!data) return data;
  // The path returned may name a file that does not exist yet: a new folder yields "vorda.db" in
  // it.
  if (auto db = first_present_db(*data)) return *db;
  return *data / kDbFile;
}

Result<fs::path> bin_dir() { return sub_dir("bin"); }

Result<fs::path> whisper_bin_dir() { return dir_below(bin_dir(), kWhisperFolder); }
Result<fs::path> llama_bin_dir() { return dir_below(bin_dir(), kLlamaFolder); }
Result<fs::path> audio_dir() { return sub_dir("audio"); }
Result<fs::path> models_dir() { return sub_dir("models"); }

Result<fs::path> dictionary_path() {
  auto data = resolve_data_dir();
  if (!data) return data;
  return *data / kDictionaryFile;
}

void remove_write_leftovers(const fs::path& data_dir) {
  const std::size_t removed = platform::remove_replace_leftovers(data_dir, kWriteLeftoverAge);
  if (removed > 0)
    log::get("app_lib")->info("removed {} temporary file(s) that interrupted writes left in {}", removed,
                              data_dir.string());
}

namespace {
// A folder of the data folder as the person reads it in a message: its real path, or a
// plain description when the data folder itself cannot be found.
std::string folder_text(std::string_view sub, std::string_view below = {}) {
  // Resolving here can itself create the data folder or take over an older one, so building a
  // message may touch the disk.
  auto data = resolve_data_dir();
  if (!data) return "vorda's data folder";
  fs::path p = *data / std::string(sub);
  if (!below.empty()) p /= std::string(below);
  return p.string();
}
}  // namespace

std::string missing_resource_text(std::string_view name) {
  return "Missing `" + std::string(name) + "`. Put models in " + folder_text("models") + ".";
}

std::string tool_missing_text(std::string_view tool, std::string_view engine_folder) {
  return std::string(tool) + " not found in " + folder_text("bin", engine_folder);
}

Result<fs::path> resolve_resource(std::string_view name) {
  // Made only when nothing is found: it names the real models folder.
  auto missing = [name] { return missing_resource_text(name); };
  fs::path rel{std::string(name)};
  if (name.empty() || rel.is_absolute()) return err(missing());
  // Whole components are compared, so a name such as "a..b" passes while "models/../x" is refused.
  for (const auto& part : rel) {
    if (part == "..") return err(missing());
  }

  if (text::starts_with(name, "models/")) {
    // Repeated prefixes are dropped as well: "models/models/x.gguf" becomes "x.gguf". The bare
    // "models/" leaves nothing, and the test for an empty rest keeps it from matching the models
    // folder itself.
    std::string_view stripped = name;
    while (text::starts_with(stripped, "models/")) stripped.remove_prefix(7);
    auto models = models_dir();
    if (!models) return models;
    fs::path p = *models / std::string(stripped);
    if (!stripped.empty() && present(p)) return p;
  } else if (text::starts_with(name, "bin/") || name.find('/') == std::string_view::npos) {
    // A name with some other folder in front, such as "data/x.json", skips the data folder and is
    // looked for only around the executable.
    auto bin = bin_dir();
    if (!bin) return bin;
    // "bin/llama/llama-server" keeps its engine folder; a bare name is bin/'s own.
    fs::path inside = text::starts_with(name, "bin/") ? fs::path(std::string(name.substr(4))) : rel.filename();
    fs::path p = *bin / inside;
    if (!rel.filename().empty() && present(p)) return p;
  }

  fs::path exe = platform::current_exe();
  if (exe.empty()) return err(missing());
  fs::path exe_dir = exe.parent_path();
  // For an executable at /usr/bin/vorda this is /usr/share/vorda.
  fs::path resource_dir = exe_dir.parent_path() / "share" / "vorda";
  // The order sets which copy wins. The last place drops the folders of the name, so
  // "bin/whisper/whisper-cli" is also found as "whisper-cli" directly in the resource folder.
  for (const fs::path& p : {exe_dir / rel, exe_dir / "resources" / rel, resource_dir / rel,
                            resource_dir / "resources" / rel, resource_dir / rel.filename()}) {
    if (present(p)) return p;
  }
  return err(missing());
}

namespace {
// Each name is tried in all its places before the next one, so an earlier name beside the
// executable beats a later name in the data folder. The lookup errors are dropped for one message
// about the tool.
Result<fs::path> first_tool(std::initializer_list<const char*> names, std::string_view tool, std::string_view folder) {
  for (const char* n : names) {
    auto p = resolve_resource(n);
    if (p) return p;
  }
  return err(tool_missing_text(tool, folder));
}
}  // namespace

Result<fs::path> whisper_cli_path() {
  return first_tool({"bin/whisper/whisper-cli"}, "whisper-cli", kWhisperFolder);
}

Result<fs::path> llama_server_path() {
  return first_tool({"bin/llama/llama-server"}, "llama-server", kLlamaFolder);
}

Result<fs::path> llama_cli_path() {
  return first_tool({"bin/llama/llama-completion", "bin/llama/llama-cli", "bin/llama/llama-server"},
                    "llama-cli", kLlamaFolder);
}

Status copy_dir_merge(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return err(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return err(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(ec.message());
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    fs::path to = target / entry.path().filename();
    std::error_code ec2;
    // symlink_status looks at the link itself, so even a dangling link at the target counts as
    // existing and is kept.
    if (fs::exists(fs::symlink_status(to, ec2))) continue;  // nothing is ever overwritten
    // Links are not followed here, so a link to a folder is recreated as a link below and never
    // descended into, which also rules out endless loops.
    auto st = entry.symlink_status(ec2);
    if (ec2) return err(ec2.message());
    if (fs::is_directory(st)) {
      if (auto r = copy_dir_merge(entry.path(), to); !r) return r;
    } else if (fs::is_symlink(st)) {
      fs::copy_symlink(entry.path(), to, ec2);
      if (ec2) return err(ec2.message());
    } else if (is_db_side_file(source, name)) {
      continue;  // folded into its database by the backup below
    } else if (text::ends_with(name, ".db") && is_sqlite_file(entry.path())) {
      if (auto r = backup_database(entry.path(), to); !r) return r;
    } else {
      fs::copy_file(entry.path(), to, fs::copy_options::none, ec2);
      if (ec2) return err(ec2.message());
    }
  }
  return {};
}

Status move_database(const fs::path& from, const fs::path& to) {
  auto with = [](const fs::path& p, const char* suffix) {
    fs::path s = p;
    s += suffix;
    return s;
  };
  // All three target names are checked before anything moves, because a stray -wal beside the new
  // name could be taken for this database's own.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (present(with(to, suffix))) return err(with(to, suffix).string() + " already exists");
  }
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return err(ec.message());
  // Remembers which side files have moved. If "-wal" moved and "-shm" fails, the "-wal" goes back
  // first and the database after it.
  std::vector<const char*> moved;
  for (const char* suffix : {"-wal", "-shm"}) {
    if (!present(with(from, suffix))) continue;
    fs::rename(with(from, suffix), with(to, suffix), ec);
    if (ec) {
      std::string error = ec.message();
      std::error_code undo;
      for (const char* m : moved) fs::rename(with(to, m), with(from, m), undo);
      fs::rename(to, from, undo);
      return err(error);
    }
    moved.push_back(suffix);
  }
  return {};
}

// Only builds the path; the folder is made by open_log.
Result<fs::path> log_dir() {
  auto base = platform::local_data_dir();
  if (!base) return base;
  return *base / kAppIdentifier / "logs";
}

Status open_log(bool also_stderr) {
  auto dir = log_dir();
  if (!dir) return err(dir.error());
  (void)platform::make_private_dirs(*dir);  // failing that, the log's open fails and it writes to stderr
  log::init(*dir, also_stderr);
  return {};
}

std::string diagnostic_log_tail() {
  auto dir = log_dir();
  if (!dir) return {};
  fs::path chosen = *dir / log::kLogFileName;
  std::error_code ec;
  if (!fs::is_regular_file(chosen, ec)) {
    chosen.clear();
    fs::file_time_type newest{};
    fs::directory_iterator it(*dir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (p.extension() != ".log") continue;
      std::error_code ec2;
      if (!it->is_regular_file(ec2)) continue;
      auto t = it->last_write_time(ec2);
      if (ec2) continue;
      // Equal times are settled by the greater path, so the choice does not depend on the order in
      // which the folder is listed.
      if (chosen.empty() || t > newest || (t == newest && p > chosen)) {
        chosen = p;
        newest = t;
      }
    }
    if (chosen.empty()) return {};
  }
  std::ifstream in(chosen, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return {};
  // A file of 30,000 bytes is read from offset 6,000; one of 24,000 or fewer from its beginning.
  std::streamoff start = size > static_cast<std::streamoff>(kLogTailBytes) ? size - kLogTailBytes : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was really read, in case the file shrank after its size was taken.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The cut may fall inside a character: start at the next character boundary.
  std::size_t skip = 0;
  // A UTF-8 character has at most three continuation bytes, hence the limit. Text read from the
  // beginning of the file is not trimmed.
  if (start > 0) {
    while (skip < bytes.size() && skip < 3 && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
  }
  std::string_view tail = std::string_view(bytes).substr(skip);
  if (!text::is_valid_utf8(tail)) return {};
  return std::string(tail);
}

Result<fs::path> mcp_data_dir() {
  auto base = platform::appdata_dir();
  if (!base) return base;
  fs::path current = *base / kAppIdentifier;
  fs::path older = *base / kOlderBrimcoteFolder;
  // A "fenlow.db" here does not count, so the older folder can win over it. If neither folder
  // qualifies, mcp_db_path still finds that file.
  if (present(current / kDbFile) || present(current / kBrimcoteDbFile)) return current;
  if (present(older / kBrimcoteDbFile) || present(older / kFenlowDbFile)) return older;
  return current;
}

fs::path mcp_db_path(const fs::path& data_dir) {
  if (auto db = first_present_db(data_dir)) return *db;
  return data_dir / kDbFile;
}

}  // namespace vorda::runtime
