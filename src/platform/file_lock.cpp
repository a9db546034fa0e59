/*
 * Ties a flock to the lifetime of one descriptor: it is opened here, locked, and handed to the
 * returned object, whose destructor closes it. The lock file itself stays on disk.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vorda::platform {

FileLock::~FileLock() {
  // A moved-from lock holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileLock> lock_file(const std::filesystem::path& lock_path, bool wait) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;  // the caller's report names the lock's failure
    return std::nullopt;
  }
  return FileLock(fd);
}

}  // namespace vorda::platform
