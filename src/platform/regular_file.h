// Reading a file whose path comes from outside (a recording path stored in a note, a path the
// page sends, a file of a folder brain): it is opened without waiting, so a named pipe in its
// place cannot block the reader for ever, and refused unless it is a regular file; it is then
// read in one pass that never reserves more than the size it had when it was opened.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace vorda::platform {

inline constexpr const char* kNotRegularFileText = "not a regular file";

class RegularFile {
 public:
  // Opens `path` (links followed) for reading. A folder fails with the system's text, a
  // named pipe, device or socket with kNotRegularFileText, anything else that keeps it from
  // being opened with the system's text; `error_number`, when given, gets the system's
  // error number of a failed open (0 for a file that is not regular).
  static Result<RegularFile> open(const std::filesystem::path& path, int* error_number = nullptr);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size and the status when it was opened.
  std::uint64_t size() const { return static_cast<std::uint64_t>(status_.st_size); }
  const struct stat& status() const { return status_; }

  // Reads on where the last read stopped, handing on pieces of at most 1 MiB, until the end
  // of the file or until `max_bytes` were handed on; answers how many were. A file that grew
  // since it was opened can therefore give more than size(): ask for one byte beyond a limit
  // to learn that it was passed.
  Result<std::uint64_t> read_pieces(std::uint64_t max_bytes, const std::function<void(std::string_view)>& piece);
  // The same into one text, reserving no more than the smaller of size() and `max_bytes`.
  Result<std::string> read_text(std::uint64_t max_bytes);

  // Hands the descriptor over (the caller closes it); this object holds none afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  RegularFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
  int fd_ = -1;
  struct stat status_ {};
};

// A size for people: whole MiB rounded up, written "{n} MB".
std::string megabytes_text(std::uint64_t bytes);

}  // namespace vorda::platform
