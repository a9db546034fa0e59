/*
 * Reads files in one forward pass through an owned descriptor. RegularFile::open checks the kind
 * of file and keeps its status; read_pieces sizes its buffer from that and hands the data on in
 * pieces, and read_text joins those pieces. The read position lives in the descriptor, so
 * successive reads continue rather than start over.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace vorda::platform {
namespace {

constexpr std::size_t kPieceBytes = 1u << 20;

}  // namespace

Result<RegularFile> RegularFile::open(const std::filesystem::path& path, int* error_number) {
  if (error_number) *error_number = 0;
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    if (error_number) *error_number = e;
    return err(std::strerror(e));
  }
  struct stat st {};
  // Asking the open descriptor, not the path, means the check is about the very file that will be
  // read.
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    if (error_number) *error_number = e;
    return err(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) {
      if (error_number) *error_number = EISDIR;
      return err(std::strerror(EISDIR));
    }
    return err(kNotRegularFileText);
  }
  return RegularFile(fd, st);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    status_ = other.status_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> RegularFile::read_pieces(std::uint64_t max_bytes,
                                               const std::function<void(std::string_view)>& piece) {
  // The buffer holds one piece, and never more than the file held (plus one byte, to see
  // the end or a file that grew).
  const std::uint64_t buffer = std::min<std::uint64_t>({kPieceBytes, max_bytes, size() + 1});
  // A 10-byte file with a limit of 1000 gets 11 bytes: the first read can return all 10 and the
  // next sees the end. The minimum of 1 serves a limit of 0.
  std::vector<char> buf(static_cast<std::size_t>(std::max<std::uint64_t>(buffer, 1)));
  std::uint64_t total = 0;
  while (total < max_bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), max_bytes - total));
    const ssize_t n = ::read(fd_, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The view is valid only during the call, as the next read overwrites the buffer.
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return total;
}

Result<std::string> RegularFile::read_text(std::uint64_t max_bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min(size(), max_bytes)));
  auto read = read_pieces(max_bytes, [&out](std::string_view p) { out.append(p); });
  if (!read.ok()) return std::move(read).take_error();
  return out;
}

// 1 byte gives 0 + 1, so "1 MB", and 0 gives "0 MB"; testing the remainder after dividing cannot
// overflow.
std::string megabytes_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1u << 20;
  return std::to_string(bytes / kMiB + (bytes % kMiB != 0)) + " MB";
}

}  // namespace vorda::platform
