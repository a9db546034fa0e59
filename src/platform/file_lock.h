// An exclusive lock that every process of ours can take: flock on a lock file. The desktop
// application, `vorda --mcp` and the developer harness share one only when its file lies in
// the data folder (never a shared /tmp name, never the per-login runtime folder, which can
// differ between them). The kernel drops the lock when its holder ends, however it ends.
// Separate opens of the file exclude each other too, so threads of one process are kept apart
// as well.
#pragma once

#include <filesystem>
#include <optional>

namespace vorda::platform {

// Holds the lock; releases it when destroyed.
class FileLock {
 public:
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend std::optional<FileLock> lock_file(const std::filesystem::path&, bool);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Opens (creating it with mode 0600, never following a link) and locks the file, waiting
// while another holder keeps it; with `wait` false, none at once when it is held. None when
// the file cannot be opened or locked (errno then tells why).
std::optional<FileLock> lock_file(const std::filesystem::path& lock_path, bool wait = true);

}  // namespace vorda::platform
