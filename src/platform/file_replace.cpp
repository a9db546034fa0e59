/*
 * Replaces a file through a temporary sibling and a rename, and can hold back when the file
 * changed since it was read. A caller takes a snapshot, works out the new text and hands the
 * snapshot back with it; a second snapshot, taken just before the rename, is compared with the
 * first. Reading and replacing both resolve links first, so they work on the same target. The
 * temporary name is built in one function and recognised in another for the leftover sweep, so the
 * two must change together.
 */
#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/regular_file.h"

namespace fs = std::filesystem;

namespace vorda::platform {
namespace {

constexpr int kMaxLinks = 40;
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporarySuffixChars = 6;  // mkostemp's "XXXXXX"

std::string system_error(int code) { return std::strerror(code); }

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The change time also moves on a mere chmod, so a file whose text is untouched can still count as
// different. Two snapshots of an absent file are equal.
bool same_file(const FileSnapshot& a, const FileSnapshot& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed) && a.bytes == b.bytes;
}

// Makes the rename itself durable; a folder that cannot be flushed changes nothing.
void flush_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Puts `tmp` in place of `target`, which was absent when read: never over a file that
// appeared since.
Result<Replaced> rename_into_absent(const fs::path& tmp, const fs::path& target) {
  // The kernel checks for the target and renames in one step.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Replaced::Written;
  if (errno == EEXIST) return Replaced::ChangedMeanwhile;
  if (errno != EINVAL && errno != ENOSYS) return err(system_error(errno));
  // A file system without the no-replace rename: look once more, then rename.
  struct stat st {};
  // lstat does not follow links, so even a dangling link at the target counts as something in the
  // way.
  if (::lstat(target.c_str(), &st) == 0) return Replaced::ChangedMeanwhile;
  if (::rename(tmp.c_str(), target.c_str()) != 0) return err(system_error(errno));
  return Replaced::Written;
}

}  // namespace

std::string temporary_template(const fs::path& target) {
  // A bare name such as notes.txt has no parent and gives ./.notes.txt.tmp-XXXXXX. The temporary
  // has to share the target's folder because a rename cannot cross file systems.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return (folder / ("." + target.filename().string() + std::string(kTemporaryMark) + "XXXXXX")).string();
}

bool is_replace_temporary_name(std::string_view name) {
  // The mark's 5 characters and the suffix's 6 make 11, so the shortest name accepted has 13, such
  // as .a.tmp-Ab12Cd.
  const std::size_t tail = kTemporaryMark.size() + kTemporarySuffixChars;
  // "." + a name of at least one character + the mark and the suffix.
  if (name.size() < 2 + tail || name.front() != '.') return false;
  if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
  for (char c : name.substr(name.size() - kTemporarySuffixChars)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::size_t remove_replace_leftovers(const fs::path& folder, std::chrono::seconds older_than) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With the clock at 1000 and an age of 60 the limit is 940: a file written at 939 goes, one
  // written at 940 stays.
  const auto written_before = static_cast<std::int64_t>(now.tv_sec) - older_than.count();
  std::size_t removed = 0;
  std::error_code ec;
  // A folder that cannot be opened sets ec and the loop never runs; an error while stepping ends
  // the sweep with the count so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_replace_temporary_name(path.filename().string())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::int64_t>(st.st_mtim.tv_sec) >= written_before) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(system_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

fs::path follow_links(const fs::path& path) {
  fs::path p = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    // A link /a/b that holds c/d leads to /a/c/d.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

Result<FileSnapshot> read_snapshot(const fs::path& path) {
  fs::path target = follow_links(path);
  FileSnapshot snap;
  // A named pipe in the file's place is refused instead of waited on.
  int error_number = 0;
  auto file = RegularFile::open(target, &error_number);
  if (!file) {
    if (error_number == ENOENT) return snap;
    return std::move(file).take_error();
  }
  const struct stat& st = file->status();
  snap.exists = true;
  snap.device = st.st_dev;
  snap.inode = st.st_ino;
  snap.size = st.st_size;
  snap.modified = st.st_mtim;
  snap.changed = st.st_ctim;
  auto bytes = file->read_text(UINT64_MAX);
  if (!bytes) return std::move(bytes).take_error();
  snap.bytes = std::move(*bytes);
  return snap;
}

Result<Replaced> replace_file(const fs::path& path, std::string_view bytes, mode_t new_file_mode,
                              const FileSnapshot* expected) {
  const fs::path target = follow_links(path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string tmpl = temporary_template(target);
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err(system_error(errno));
  // mkostemp has overwritten the X characters in place, so the real name can be copied only now.
  const fs::path tmp = tmpl;
  // The message is built before this runs, so the unlink cannot disturb the errno it came from.
  auto fail = [&](std::string e) -> Result<Replaced> {
    ::unlink(tmp.c_str());
    return err(std::move(e));
  };
  struct stat st {};
  // mkostemp creates the file readable and writable by its owner alone, so the mode must be set
  // explicitly; fchmod is not subject to the umask.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode;
  if (::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    return fail(system_error(e));
  }
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    return fail(w.error());
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(system_error(e));
  }
  if (::close(fd) != 0) return fail(system_error(errno));

  Result<Replaced> outcome = Replaced::Written;
  if (expected && !expected->exists) {
    outcome = rename_into_absent(tmp, target);
  } else {
    if (expected) {
      // A target that can no longer be read counts as changed, not as an error.
      auto now = read_snapshot(target);
      if (!now || !same_file(*expected, *now)) {
        ::unlink(tmp.c_str());
        return Replaced::ChangedMeanwhile;
      }
    }
    // Without an expected snapshot this overwrites whatever is there.
    if (::rename(tmp.c_str(), target.c_str()) != 0) outcome = err(system_error(errno));
  }
  if (!outcome || *outcome != Replaced::Written) {
    ::unlink(tmp.c_str());
    return outcome;
  }
  flush_folder(folder);
  return outcome;
}

}  // namespace vorda::platform
