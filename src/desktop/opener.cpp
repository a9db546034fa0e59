/*
 * Opens an address or path with the desktop's own handler: check_openable admits a few address
 * schemes and existing absolute paths, and open_with_system runs it before it spawns xdg-open. A
 * success means that xdg-open was started, not that it opened the target.
 */
#include "desktop/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "util/text.h"

extern char** environ;

namespace vorda::desktop {

Status check_openable(std::string_view target) {
  if (target.empty()) return err("Nothing to open.");
  if (target.find('\0') != std::string_view::npos || target.find('\n') != std::string_view::npos) {
    return err("Cannot open that address.");
  }
  std::string lower = text::ascii_lower(target.substr(0, std::min<std::size_t>(target.size(), 10)));
  if (lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:") ||
      lower.starts_with("tel:")) {
    return {};
  }
  if (target.front() != '/') return err("Cannot open that address.");
  struct stat st {};
  std::string path(target);
  // stat follows links, so a link is judged by the file it points to, and a dangling one counts as
  // missing.
  if (::stat(path.c_str(), &st) != 0) return err("Cannot open " + path + ": it does not exist.");
  if (S_ISDIR(st.st_mode)) return {};
  // Opening a program or a desktop entry would run it.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ||
      text::ends_with(text::ascii_lower(path), ".desktop")) {
    return err("Cannot open " + path + ".");
  }
  return {};
}

Status open_with_system(std::string_view target) {
  if (auto ok = check_openable(target); !ok.ok()) return ok;
  std::string arg(target);
  std::vector<char*> argv{const_cast<char*>("xdg-open"), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (rc != 0) return err(std::string("Cannot start xdg-open: ") + std::strerror(rc));
  // Reap it in the background so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait; only EINTR is worth another try, as other errors would
    // repeat forever.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vorda::desktop
