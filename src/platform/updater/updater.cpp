/*
 * Finds, downloads, verifies and installs a new version of the program. check_for_update makes an
 * offer from an endpoint's JSON; download_update streams it into a locked temporary folder and
 * hands the package out only after verify_package accepts it; install_update unpacks it beside the
 * installed versions and switches links to it. Work folders are held by flock, so sweeps by this
 * or another process take only abandoned ones. The order of installing matters: contents are
 * checked and synced before the folder gets its final name, and the links change last.
 */
#include "platform/updater/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/ranges.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "json/record.h"
#include "net/http_client.h"
#include "platform/updater/minisign.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::updater {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

bool is_https(std::string_view url) { return text::ascii_iequals(url.substr(0, 8), "https://"); }

// MAJOR.MINOR.PATCH with an optional -prerelease and +build.
struct Version {
  // Holds exactly three numbers once parse_version succeeds; compare_versions indexes it relying
  // on that.
  std::vector<unsigned long long> core;
  // The pre-release's parts between dots; empty for a release.
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "v1.4.0-rc.2+b-7" gives core 1, 4, 0 and pre "rc", "2". The build part is cut first, so that a
// dash inside it is not taken for the start of a pre-release.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  for (auto part : text::split(s, '.')) {
    // A number of 18 digits fits in unsigned long long, so stoull below cannot throw.
    if (!all_digits(part) || part.size() > 18) return std::nullopt;
    v.core.push_back(std::stoull(part));
  }
  if (v.core.size() != 3) return std::nullopt;
  if (!pre.empty()) {
    for (auto part : text::split(pre, '.')) {
      if (part.empty()) return std::nullopt;
      for (char c : part) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      }
      v.pre.push_back(part);
    }
  }
  return v;
}

// Numbers are compared as text, without conversion, so their length has no limit: the shorter one
// is smaller ("9" before "10"), and at equal length the order of the digits decides.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a == b ? 0 : (a < b ? -1 : 1);
}

// The version folder's name: the version itself, which is checked to be a version.
std::string folder_name(const std::string& version) {
  // Characters outside the list below are dropped, the slash among them, so the result is a single
  // path component.
  std::string out;
  for (char c : version) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+') out += c;
  }
  return out.empty() ? "update" : out;
}

// A missing key and a null one are treated alike: an error when required, empty text otherwise. A
// value of another type is an error even for an optional key.
Result<std::string> read_text_of(const nlohmann::json& v, const char* key, bool required) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) {
    if (required) return err(std::string("the update answer has no `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return err(std::string("the update answer's `") + key + "` is not text");
  return it->get<std::string>();
}

// ---- work folders --------------------------------------------------------------------------

constexpr const char* kDownloadPrefix = "vorda-update-";
// remove_old_versions knows a folder still being unpacked by this prefix and leaves it alone.
constexpr const char* kUnpackPrefix = ".incoming-";

// A folder an update works in, made 0700 and held by an flock on the folder itself for as
// long as the work lasts; the kernel drops the lock when the process ends, however it ends,
// so a sweep tells a leftover from a folder in use. -1 for no lock.
struct HeldFolder {
  fs::path path;
  int lock_fd = -1;
};

// Locks the folder when no process holds it: the descriptor, or -1.
int try_hold(const fs::path& folder) {
  // O_NOFOLLOW refuses a link in the folder's place. O_CLOEXEC keeps the lock from passing to a
  // program started by exec, which would go on holding the folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // LOCK_NB answers at once instead of waiting for the holder. A flock belongs to one opening of
  // the folder, so a sweep in this same process is turned away as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

Result<HeldFolder> make_held_folder(const fs::path& parent, const std::string& prefix) {
  for (int attempt = 0;; ++attempt) {
    // Built anew for each attempt, because mkdtemp overwrites the X's with the name it chose.
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return err(errno_text(errno));
    const int fd = try_hold(tmpl);
    // A sweep of another process may have taken the new folder for a leftover before it
    // was held: it is gone (or going) then, and a fresh one is made.
    struct stat st {};
    // A folder removed by a sweep can still be open here, but has no links left; a lock on it
    // would protect nothing.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return HeldFolder{tmpl, fd};
    if (fd >= 0) ::close(fd);
    // Attempts count from 0, so this gives up after the fifth. A failing mkdtemp is reported at
    // once, without another try.
    if (attempt == 4) return err("the folder " + tmpl + " was taken away while it was made");
  }
}

// Removes what a killed or crashed update left in `parent`: this user's folders named
// `prefix`… that no process holds.
void sweep_unheld(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  // With ec a missing or unreadable parent gives an empty walk instead of an exception.
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link with a matching name is passed over. The owner
    // matters because the temporary folder is shared with other users.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int fd = try_hold(entry.path());
    if (fd < 0) continue;  // in use
    std::error_code rm;
    // The lock is kept until the removal is over, so that another sweep skips the folder instead
    // of deleting it at the same time.
    fs::remove_all(entry.path(), rm);
    ::close(fd);
    if (rm) {
      log::get("updater")->warn("cannot remove {} of an interrupted update: {}", entry.path().string(), rm.message());
    } else {
      log::get("updater")->info("removed {} of an interrupted update", entry.path().string());
    }
  }
}

// ---- files ---------------------------------------------------------------------------------

Status sync_path(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) return {};  // a link: nothing of its own to sync
    return err("cannot sync " + p.string() + ": " + errno_text(errno));
  }
  int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) return err("cannot sync " + p.string() + ": " + errno_text(e));
  return {};
}

Status sync_tree(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (auto st = sync_path(it->path(), it->is_directory(ec)); !st) return st;
  }
  if (ec) return err("cannot sync " + dir.string() + ": " + ec.message());
  // The walk visits what is inside `dir` but not `dir` itself, so its own list of entries is
  // synced here.
  return sync_path(dir, true);
}

// Class, byte order and machine of an ELF file's header; empty when the file is no ELF file.
std::optional<std::array<unsigned char, 4>> elf_kind(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[20] = {};
  // A file shorter than 20 bytes ends here too and counts as no ELF file.
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
  if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return std::nullopt;
  // The machine is kept as its two stored bytes. Comparing them raw works because the byte order
  // is compared along with them.
  return std::array<unsigned char, 4>{h[4], h[5], h[18], h[19]};
}

Status check_programs(const fs::path& dir) {
  // The running program is the measure: the package's programs must have the same four bytes.
  // /proc/self/exe still opens it when its file has been replaced on disk.
  auto own = elf_kind("/proc/self/exe");
  if (!own) return err("cannot tell which machine this program is built for");
  const fs::path main = dir / "vorda";
  std::error_code ec;
  // symlink_status does not follow links, so the main program must be a real file in the package,
  // not a link to one.
  if (!fs::is_regular_file(fs::symlink_status(main, ec))) return err("The update package has no vorda program.");
  if (!elf_kind(main)) return err("The update package's vorda is not a program.");
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto kind = elf_kind(it->path());
    // Scripts and data have no ELF header and pass. A single library for another machine is enough
    // to refuse the package.
    if (kind && *kind != *own) {
      return err("The update is built for another machine (" + fs::relative(it->path(), dir).string() + ").");
    }
  }
  if (ec) return err("cannot read the unpacked update: " + ec.message());
  return {};
}

// The entry's name inside the package, or empty for the package's root folder; an error
// for a name that would leave the folder.
Result<std::string> entry_name(const char* raw) {
  if (!raw) return err("the update package holds an entry without a name");
  std::string name = raw;
  if (name.starts_with("/")) return err("the update package holds an absolute path: " + name);
  std::vector<std::string> parts;
  // Empty and "." parts vanish: "./bin//tool" becomes "bin/tool", and "./" becomes the empty name
  // of the root. A ".." is refused wherever it stands, even in "a/../b", which would stay inside.
  for (auto& part : text::split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return err("the update package holds a path leaving its folder: " + name);
    parts.push_back(part);
  }
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

Status unpack(const fs::path& package, const fs::path& into) {
  struct archive* in = archive_read_new();
  struct archive* out = archive_write_disk_new();
  // Frees both handles; each way out of this function calls it once. Error texts and names are
  // copied into strings before that, because libarchive's pointers end with the handles.
  auto done = [&] {
    archive_read_free(in);
    archive_write_free(out);
  };
  archive_read_support_format_tar(in);
  archive_read_support_filter_all(in);
  // The options make libarchive refuse ".." and writing through links, and keep a later entry from
  // replacing an existing file. The one that refuses absolute paths is not set, because the
  // destinations built below are absolute whenever `into` is.
  archive_write_disk_set_options(out, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                          ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in, package.c_str(), 1 << 16) != ARCHIVE_OK) {
    std::string e = archive_error_string(in) ? archive_error_string(in) : "unreadable";
    done();
    return err("the update package is not a tar archive: " + e);
  }
  int entries = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in, &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings count as failures too, so a header read only in part does not get unpacked.
    if (rc != ARCHIVE_OK) {
      std::string e = archive_error_string(in) ? archive_error_string(in) : "unreadable";
      done();
      return err("the update package is not a tar archive: " + e);
    }
    auto name = entry_name(archive_entry_pathname(entry));
    if (!name.ok()) {
      done();
      return std::move(name).take_error();
    }
    const auto type = archive_entry_filetype(entry);
    // Asked before the type, since a hard link's entry can have the type of a regular file.
    if (archive_entry_hardlink(entry)) {
      done();
      return err("the update package holds a hard link: " + *name);
    }
    if (type == AE_IFLNK) {
      std::string target = archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "";
      // Refuses an absolute target or one with a ".." component at the start, in the middle or at
      // the end. This is stricter than staying inside: "../x" in a subfolder is refused as well,
      // while "a..b" passes.
      if (target.empty() || target.starts_with("/") || target == ".." || target.starts_with("../") ||
          target.find("/../") != std::string::npos || target.ends_with("/..")) {
        done();
        return err("the update package holds a link leaving its folder: " + *name);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      done();
      return err("the update package holds a special file: " + *name);
    }
    if (name->empty()) continue;  // the package's own root folder
    // Keeps only the read, write and execute bits: 04755 becomes 0755, without setuid.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    const std::string dest = (into / *name).string();
    archive_entry_set_pathname(entry, dest.c_str());
    if (archive_write_header(out, entry) != ARCHIVE_OK) {
      std::string e = archive_error_string(out) ? archive_error_string(out) : "cannot write";
      done();
      return err("cannot unpack the update (" + *name + "): " + e);
    }
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Each block carries its own offset, so the holes of a sparse file stay in place. The
        // failing side, reader or writer, supplies the error text below.
        if (r != ARCHIVE_OK || archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
          std::string e = archive_error_string(r != ARCHIVE_OK ? in : out) ? archive_error_string(r != ARCHIVE_OK ? in : out)
                                                                            : "cannot copy";
          done();
          return err("cannot unpack the update (" + *name + "): " + e);
        }
      }
    }
    if (archive_write_finish_entry(out) != ARCHIVE_OK) {
      std::string e = archive_error_string(out) ? archive_error_string(out) : "cannot write";
      done();
      return err("cannot unpack the update (" + *name + "): " + e);
    }
    ++entries;
  }
  // Freeing the writer also closes it, and libarchive leaves permissions and times of folders
  // until then. It therefore has to happen before the caller looks at the tree.
  done();
  // The root folder's entry is not counted, so a package holding nothing else is empty too.
  if (entries == 0) return err("the update package is empty");
  return {};
}

std::string random_suffix() {
  unsigned char bytes[6];
  if (sodium_init() >= 0) {
    randombytes_buf(bytes, sizeof bytes);
  } else {
    for (auto& b : bytes) b = static_cast<unsigned char>(::getpid() + (&b - bytes));
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two digits for each of the six bytes, high half first: 0x3f gives "3f", 12 characters in all.
  for (auto b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Points `link` at `target` with one rename, so readers see the old link or the new one.
Status switch_link(const fs::path& link, const std::string& target) {
  // The temporary link sits in the same folder as `link`, because rename cannot cross file
  // systems.
  const fs::path tmp = link.parent_path() / ("." + link.filename().string() + "-" + random_suffix());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) {
    return err("cannot switch " + link.string() + ": " + errno_text(errno));
  }
  // rename replaces an existing link or plain file, which is how a program installed as a file
  // turns into a link. It fails when a folder stands there.
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return err("cannot switch " + link.string() + ": " + errno_text(e));
  }
  return {};
}

// Gives the target as it is stored, unresolved, so callers can compare it with relative texts such
// as "current/vorda". A missing path and anything but a link give none.
std::optional<std::string> link_target(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(p, ec))) return std::nullopt;
  auto t = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return t.string();
}

}  // namespace

// ---- checking ------------------------------------------------------------------------------

std::string machine_arch() {
  // The machine name, such as x86_64, is used in the endpoint address and in the expected
  // signature comment when the settings name no arch.
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

// Gives -1, 0 or 1 when a is before, equal to or after b. 1.10.0 comes after 1.9.3, because 10 and
// 9 are compared as numbers. Versions that differ only in their +build part are equal, since
// parsing drops it.
Result<int> compare_versions(const std::string& a, const std::string& b) {
  auto va = parse_version(a);
  if (!va) return err("not a version: " + a);
  auto vb = parse_version(b);
  if (!vb) return err("not a version: " + b);
  for (std::size_t i = 0; i < 3; ++i) {
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  }
  // A pre-release sorts before its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
    if (int c = compare_identifiers(va->pre[i], vb->pre[i]); c != 0) return c;
  }
  // The shared parts are equal here, so the one with fewer goes first: 1.0.0-rc before 1.0.0-rc.1.
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

namespace {
// The failure of one update address that a later address made up for, written once while it
// lasts (checks repeat every few minutes) and closed with its count when that address answers
// again.
log::RepeatedWarning& endpoint_warning(const std::string& endpoint) {
  // Guards the map only, not the use of a warning. Entries are not removed, so the reference
  // handed out stays valid after the lock is released.
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<log::RepeatedWarning>> warnings;
  std::lock_guard lock(mu);
  auto& w = warnings[endpoint];
  if (!w) w = std::make_unique<log::RepeatedWarning>("updater");
  return *w;
}

// A check that failed: one line with every address's failure (offline, each address fails the
// same way at every check), closed with its count by the next check that gets an answer.
log::RepeatedWarning& failed_check_warning() {
  static log::RepeatedWarning warning("updater");
  return warning;
}

struct EndpointFailure {
  // The address as configured, with its placeholders. It is the key of endpoint_warning, so one
  // address keeps its warning when the current version changes.
  std::string endpoint;
  std::string text;
};

// An address answered: the addresses before it that failed are written (the answer hid
// them), its own earlier failure and a failed check's line are closed.
void note_answered(const std::string& endpoint, const std::vector<EndpointFailure>& before) {
  for (const auto& f : before) endpoint_warning(f.endpoint).warn("update check: " + f.text);
  endpoint_warning(endpoint).clear();
  failed_check_warning().clear();
}

Result<std::optional<UpdateOffer>> failed_check(const std::string& text) {
  failed_check_warning().warn("update check: " + text);
  return err(text);
}
}  // namespace

// Asks the endpoints in order. One that is not https, cannot be reached or answers with a status
// other than 200 or 204 is noted and the next is tried. An empty optional means there is no
// update, which is different from an error.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings) {
  // No layout is known here, so only leftover downloads are swept, not unpackings.
  sweep_interrupted_updates(std::nullopt);
  const std::string arch = settings.arch.empty() ? machine_arch() : settings.arch;
  std::vector<EndpointFailure> failures;
  for (const auto& endpoint : settings.endpoints) {
    std::string url = text::replace_all(endpoint, "{{target}}", settings.target);
    url = text::replace_all(url, "{{arch}}", arch);
    url = text::replace_all(url, "{{current_version}}", settings.current_version);
    // Checked after the placeholders are filled in, on the address that is really asked.
    if (!is_https(url)) {
      failures.push_back({endpoint, "the update endpoint " + url + " is not https"});
      continue;
    }
    net::Request req = net::Request::get(url);
    req.follow_redirects = true;
    req.max_body_bytes = 1u << 20;
    req.ca_file = settings.ca_file;
    req.header("Accept", "application/json");
    auto r = net::send(req);
    if (!r.ok()) {
      failures.push_back({endpoint, r.error()});
      continue;
    }
    if (r->status == 204) {
      note_answered(endpoint, failures);
      return std::optional<UpdateOffer>();
    }
    if (r->status != 200) {
      failures.push_back({endpoint, net::status_error(*r, url).value_or("the update endpoint " + url + " answered " +
                                                                       std::to_string(r->status))});
      continue;
    }
    // A 200 settles which endpoint counts. If its body turns out unusable the check fails; later
    // endpoints are not asked.
    note_answered(endpoint, failures);
    auto body = json::from_text<nlohmann::json>(r->body);
    if (!body.ok() || !body->is_object()) return failed_check("the update endpoint sent an answer that is not a JSON object");
    UpdateOffer offer;
    auto version = read_text_of(*body, "version", true);
    if (!version.ok()) return failed_check(version.error());
    auto notes = read_text_of(*body, "notes", false);
    if (!notes.ok()) return failed_check(notes.error());
    auto date = read_text_of(*body, "pub_date", false);
    if (!date.ok()) return failed_check(date.error());
    auto where = read_text_of(*body, "url", true);
    if (!where.ok()) return failed_check(where.error());
    auto signature = read_text_of(*body, "signature", true);
    if (!signature.ok()) return failed_check(signature.error());
    auto newer = compare_versions(*version, settings.current_version);
    if (!newer.ok()) return failed_check("the update endpoint offered an unreadable version: " + *version);
    // An equal or older version is an ordinary "no update", not a failure.
    if (*newer <= 0) return std::optional<UpdateOffer>();
    offer.version = *version;
    offer.notes = *notes;
    offer.pub_date = *date;
    offer.url = *where;
    offer.signature = *signature;
    return std::optional<UpdateOffer>(std::move(offer));
  }
  if (failures.empty()) return failed_check("no update endpoint is configured");
  // The answer is the last address's failure; the log line names every address's.
  std::vector<std::string> texts;
  for (const auto& f : failures) texts.push_back(f.text);
  failed_check_warning().warn(fmt::format("update check: {}", fmt::join(texts, "; ")));
  return err(failures.back().text);
}

// ---- downloading ---------------------------------------------------------------------------

DownloadedPackage::DownloadedPackage(fs::path dir, std::string version, int lock_fd)
    : dir_(std::move(dir)), version_(std::move(version)), lock_fd_(lock_fd) {}

// The folder goes first and the lock last, so no sweep works on it meanwhile. Both fields are
// reset, so a second call does nothing.
void DownloadedPackage::release() {
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

DownloadedPackage::~DownloadedPackage() { release(); }

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : dir_(std::exchange(other.dir_, {})),
      version_(std::move(other.version_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  // Without this test, moving a package onto itself would delete its own folder.
  if (this != &other) {
    release();
    dir_ = std::exchange(other.dir_, {});
    version_ = std::move(other.version_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

Status verify_package(const UpdaterSettings& settings, const std::string& version, const fs::path& file,
                      const std::string& signature_base64) {
  auto key = parse_public_key_base64(settings.public_key);
  if (!key.ok()) return std::move(key).take_error();
  // The offer carries the whole signature file in base64, whose lines hold base64 of their own.
  // This undoes the outer layer and parse_signature the inner one.
  auto sig_text = decode_base64(text::trim(signature_base64));
  if (!sig_text.ok()) return err("the update signature is not valid base64");
  auto sig = parse_signature(*sig_text);
  if (!sig.ok()) return std::move(sig).take_error();
  auto comment = verify_file(file, *sig, *key);
  if (!comment.ok()) return std::move(comment).take_error();
  const std::string arch = settings.arch.empty() ? machine_arch() : settings.arch;
  // For version 1.4.0, target linux and arch x86_64 this is "version:1.4.0 target:linux
  // arch:x86_64". The match must be exact. Without it a package correctly signed for an older
  // version or another machine would pass as this one.
  const std::string expected = "version:" + version + " target:" + settings.target + " arch:" + arch;
  if (*comment != expected) {
    return err("the update's signature names another build (\"" + *comment + "\", expected \"" + expected + "\")");
  }
  return {};
}

Result<DownloadedPackage> download_update(const UpdaterSettings& settings, const UpdateOffer& offer,
                                          const DownloadEvents& events) {
  if (!is_https(offer.url)) return err("The update address must use https.");
  // Tested again because the offer is taken as given, whoever made it. It also ensures that the
  // version, which later names the install folder, can be parsed.
  if (auto newer = compare_versions(offer.version, settings.current_version); !newer.ok() || *newer <= 0) {
    return err("the offered version " + offer.version + " is not newer than " + settings.current_version);
  }
  std::error_code tmp_ec;
  const fs::path tmp = fs::temp_directory_path(tmp_ec);
  if (tmp_ec) return err("cannot make a folder for the download: " + tmp_ec.message());
  auto folder = make_held_folder(tmp, kDownloadPrefix);
  if (!folder) return err("cannot make a folder for the download: " + folder.error());
  // Deletes the folder on every failure below; held while it lives.
  DownloadedPackage package(folder->path, offer.version, folder->lock_fd);

  std::ofstream out(package.file(), std::ios::binary | std::ios::trunc);
  if (!out) return err("cannot write the download: " + package.file().string());
  net::Request req = net::Request::get(offer.url);
  req.follow_redirects = true;  // an https request is redirected only to https
  req.max_body_bytes = kMaxPackageBytes;
  req.time_limit = std::chrono::minutes(30);
  req.ca_file = settings.ca_file;
  std::optional<std::string> failure;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
  auto end = net::send_streamed(
      req,
      [&](const net::ResponseHead& head) {
        // Runs before the body arrives. Returning false stops the transfer, and `failure` keeps
        // the reason for the checks after it.
        if (!head.success()) {
          failure = net::status_error(head, offer.url).value_or("the update download answered " +
                                                               std::to_string(head.status));
          return false;
        }
        // 0 stands for an undeclared length. The request's own limit then bounds the size, and the
        // comparison with the received bytes is skipped.
        expected = head.content_length().value_or(0);
        if (expected > kMaxPackageBytes) {
          failure = "the update package is larger than 256 MiB";
          return false;
        }
        if (events.started) events.started(expected);
        return true;
      },
      [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out) {
          failure = "cannot write the download: " + package.file().string();
          return false;
        }
        received += piece.size();
        // Reports the size of this piece, not the total so far.
        if (events.progress) events.progress(piece.size());
        return true;
      });
  // Writes out what is still buffered; verify_package opens the file by its path and needs it
  // complete.
  out.close();
  // Looked at first, so that the exact reason recorded by a callback wins over the general
  // messages below.
  if (failure) return err(*failure);
  if (!end.ok()) {
    // Depends on the wording of the HTTP client's error; if that changes, the client's own text is
    // returned instead.
    if (end.error().find("exceeds") != std::string::npos) return err("the update package is larger than 256 MiB");
    return std::move(end).take_error();
  }
  if (end->stopped) return err("the update download stopped early");
  if (expected > 0 && received != expected) return err("the update download was cut off");
  // On a failure here the package's destructor deletes the folder. `finished` is thus reported
  // only for a verified download.
  if (auto st = verify_package(settings, offer.version, package.file(), offer.signature); !st) return std::move(st).take_error();
  if (events.finished) events.finished();
  return package;
}

// ---- installing ----------------------------------------------------------------------------

Result<InstallLayout> layout_of(const fs::path& exe) {
  std::string text = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  // Linux adds this ending to the target of /proc/self/exe once the file is gone. Cutting it gives
  // back the path where the program was.
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  fs::path path = fs::path(text).lexically_normal();
  if (path.empty() || !path.is_absolute()) return err("cannot tell where vorda is installed");
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) real = path;
  InstallLayout layout;
  // Links are resolved by now: /opt/v/vorda may lead to /opt/v/versions/1.4.0/vorda. Two steps up
  // is "versions", and the root is the folder above it, /opt/v.
  if (real.parent_path().parent_path().filename() == "versions") {
    layout.root = real.parent_path().parent_path().parent_path();
    layout.versioned = true;
  } else {
    // Takes the path as given, not resolved, so a program started through a link is laid out
    // around the link's folder.
    layout.root = path.parent_path();
  }
  layout.stable = layout.root / "vorda";
  return layout;
}

Status install_update(const InstallLayout& layout, const DownloadedPackage& package) {
  if (package.empty()) return err("No update has been downloaded.");
  const fs::path versions = layout.root / "versions";
  if (::access(layout.root.c_str(), W_OK) != 0) {
    return err("Cannot install the update: " + layout.root.string() + " is not writable (" + errno_text(errno) + ").");
  }
  std::error_code ec;
  bool made_versions = ::mkdir(versions.c_str(), 0755) == 0;
  // From the second install on the folder exists, so EEXIST is the normal case.
  if (!made_versions && errno != EEXIST) return err("Cannot install the update: " + errno_text(errno));
  // A failure leaves the install folder as it was, without the versions folder made here.
  auto forget_versions = [&] {
    // rmdir removes only an empty folder, so the callers below delete their own folder first.
    if (made_versions) ::rmdir(versions.c_str());
  };
  auto held = make_held_folder(versions, kUnpackPrefix);  // 0700 until done
  if (!held) {
    forget_versions();
    return err("Cannot install the update: " + held.error());
  }
  const fs::path incoming = held->path;
  // Held until this install ends, so that a sweep never takes it for a leftover.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{held->lock_fd};
  // The way back for failures before the rename; after it the folder has another name and `undo`
  // takes over.
  auto discard = [&](Error e) -> Status {
    std::error_code ignore;
    fs::remove_all(incoming, ignore);
    forget_versions();
    return e;
  };
  if (auto st = unpack(package.file(), incoming); !st) return discard(std::move(st).take_error());
  if (auto st = check_programs(incoming); !st) return discard(std::move(st).take_error());
  // Synced before the links change, so that after a power cut they do not lead to a program whose
  // contents were not yet on disk.
  if (auto st = sync_tree(incoming); !st) return discard(std::move(st).take_error());
  if (::chmod(incoming.c_str(), 0755) != 0) return discard(err("Cannot install the update: " + errno_text(errno)));

  // The finished folder under its version's name (a numbered name if that one is taken).
  const std::string base = folder_name(package.version());
  std::string name = base;
  for (int n = 2;; ++n) {
    // A plain rename would silently replace an empty folder of that name. The lock belongs to the
    // folder, not its name, so it holds on after the move.
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, (versions / name).c_str(), RENAME_NOREPLACE) == 0) break;
    // If "1.4.0" is taken, "1.4.0-2" is tried, then "1.4.0-3" and so on up to "1.4.0-99". Other
    // errors end the loop at once.
    if ((errno != EEXIST && errno != ENOTEMPTY) || n > 99) {
      return discard(err("Cannot install the update: " + errno_text(errno)));
    }
    name = base + "-" + std::to_string(n);
  }
  const fs::path installed = versions / name;
  auto undo = [&](Error e) -> Status {
    std::error_code ignore;
    fs::remove_all(installed, ignore);
    forget_versions();
    return e;
  };
  // Makes the new name itself durable before a link refers to it.
  if (auto st = sync_path(versions, true); !st) return undo(std::move(st).take_error());

  const fs::path current = layout.root / "current";
  const auto old_current = link_target(current);
  // A missing `current` is fine, as on a first install. A real file or folder of that name is
  // refused, because rename would replace a plain file.
  if (fs::exists(fs::symlink_status(current, ec)) && !old_current) {
    return undo(err("Cannot install the update: " + current.string() + " is not a link"));
  }
  // The target is relative, so the link still works when the whole install folder is moved.
  if (auto st = switch_link(current, "versions/" + name); !st) return undo(std::move(st).take_error());
  // The known path becomes a link through `current` (once, for a program installed as files).
  if (link_target(layout.stable) != std::optional<std::string>("current/vorda")) {
    if (auto st = switch_link(layout.stable, "current/vorda"); !st) {
      // Puts `current` back before `undo` deletes the folder it points to; if there was none
      // before, the new link is removed.
      if (old_current) {
        (void)switch_link(current, *old_current);
      } else {
        ::unlink(current.c_str());
      }
      return undo(std::move(st).take_error());
    }
  }
  (void)sync_path(layout.root, true);
  log::get("updater")->info("installed version {} in {}", package.version(), installed.string());
  return {};
}

void sweep_interrupted_updates(const std::optional<InstallLayout>& layout) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  // Without a temporary folder only this part is skipped; the unpackings are still swept when a
  // layout is given.
  if (!ec) sweep_unheld(tmp, kDownloadPrefix);
  if (layout) sweep_unheld(layout->root / "versions", kUnpackPrefix);
}

void remove_old_versions(const InstallLayout& layout) {
  sweep_interrupted_updates(layout);
  if (!layout.versioned) return;
  auto current = link_target(layout.root / "current");
  // If `current` is missing or leads elsewhere, the version to keep is unknown, so nothing is
  // removed.
  if (!current || !current->starts_with("versions/")) return;
  // "versions/1.4.0" gives "1.4.0". The link decides what stays, not the version that is running.
  const std::string keep = current->substr(std::string("versions/").size());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.root / "versions", ec)) {
    const std::string name = entry.path().filename().string();
    if (name == keep || name.starts_with(kUnpackPrefix)) continue;  // unpackings: swept above when left over
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    if (rm) {
      log::get("updater")->warn("cannot remove the old version {}: {}", name, rm.message());
    } else {
      log::get("updater")->info("removed the old version {}", name);
    }
  }
}

fs::path restart_program(const fs::path& running_exe) {
  auto layout = layout_of(running_exe);
  // The stable path leads to the version installed last, while running_exe may name the older one.
  // That one is used only when no layout is found or the stable path cannot be executed.
  if (layout.ok() && ::access(layout->stable.c_str(), X_OK) == 0) return layout->stable;
  return running_exe;
}

Status exec_program(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned;
  owned.push_back(program.string());
  for (const auto& a : args) owned.push_back(a);
  std::vector<char*> argv;
  // The pointers are taken only once `owned` is complete, since growing it could move the strings.
  // It must stay alive until execv.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv fails; on success the new program has replaced this one.
  return err("Cannot restart: " + errno_text(errno));
}

}  // namespace vorda::updater
