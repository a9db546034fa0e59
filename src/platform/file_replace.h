// Rewriting a file that other programs read and write too (the listening dictionary, other
// tools' configuration files) without ever leaving it half written: the new text goes to a
// temporary file in the same folder, is flushed to disk and renamed over the file. A
// symbolic link is followed, so the link stays a link and its target gets the new text.
//
// The temporary file is ".{NAME}.tmp-XXXXXX" beside the target. A writer that fails removes
// it; one killed in the middle of its write cannot, and `remove_replace_leftovers` takes such
// files out of a folder later.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::platform {

// A file as it was read: its bytes and the identity that tells a later look whether another
// program changed it since.
struct FileSnapshot {
  bool exists = false;  // false: there was no file (nor a link target) at the path
  std::string bytes;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

// The path with every symbolic link of its last component followed (relative links are
// taken from the link's folder); a dangling link gives the path it points at. Loops end
// after 40 links with the path reached so far.
std::filesystem::path follow_links(const std::filesystem::path& path);

// Reads the file at `path` (links followed) whole. A missing file is a snapshot with
// `exists` false; anything else that keeps it from being read (a folder, no permission)
// is the system's description.
Result<FileSnapshot> read_snapshot(const std::filesystem::path& path);

enum class Replaced { Written, ChangedMeanwhile };

// Replaces the file at `path` (links followed) with `bytes`: a temporary file in the target's
// folder, flushed, given the replaced file's mode (`new_file_mode` when there was none), then
// renamed over the target. With `expected`, the target is looked at again just before the
// rename: when it is no longer what `expected` holds (identity, size, times or bytes; or a
// file appeared where there was none), nothing is written and the answer is
// ChangedMeanwhile. Errors are the system's description; the temporary file never stays.
Result<Replaced> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t new_file_mode,
                              const FileSnapshot* expected = nullptr);

// The mkostemp template of a temporary file for `target`, beside it (".{NAME}.tmp-XXXXXX"):
// the name `replace_file` writes under, for a writer of its own whose leftovers
// `remove_replace_leftovers` then takes out as well.
std::string temporary_template(const std::filesystem::path& target);

// Whether `name` is that of a temporary file of `replace_file` (".{NAME}.tmp-XXXXXX", the
// last six characters letters or digits).
bool is_replace_temporary_name(std::string_view name);

// Removes from `folder` (not its sub-folders) every regular file with a temporary file's name
// that was last written more than `older_than` ago: what a writer killed in the middle of its
// write left behind. Younger ones may be writes in progress in another process, and stay;
// so does anything that cannot be looked at or removed. Returns how many it removed.
std::size_t remove_replace_leftovers(const std::filesystem::path& folder, std::chrono::seconds older_than);

// Writes all of `bytes` to `fd` (retrying interrupted and short writes); the error is the
// system's description.
Status write_all(int fd, std::string_view bytes);

}  // namespace vorda::platform
