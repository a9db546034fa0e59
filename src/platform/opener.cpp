#include "platform/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "util/text.h"

extern char** environ;

namespace vorda::platform {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the person hears when xdg-open found nothing to open `target` with. A mail address is
// not named: it carries the whole message.
std::string nothing_opened(const std::string& target) {
  if (text::ascii_lower(target.substr(0, 7)) == "mailto:") return "No email program could be opened.";
  if (target.front() == '/' && is_folder(target)) return "No program could open the folder " + target + ".";
  return "No program could open " + target + ".";
}

}  // namespace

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
  if (::stat(path.c_str(), &st) != 0) return err("Cannot open " + path + ": it does not exist.");
  if (S_ISDIR(st.st_mode)) return {};
  // Opening a program or a desktop entry would run it.
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ||
      text::ends_with(text::ascii_lower(path), ".desktop")) {
    return err("Cannot open " + path + ".");
  }
  return {};
}

Status open_with_system(std::string_view target, std::chrono::milliseconds wait) {
  if (auto ok = check_openable(target); !ok.ok()) return ok;
  std::string arg(target);
  std::vector<char*> argv{const_cast<char*>("xdg-open"), arg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Signals this process ignores (SIGPIPE, where it talks to a display) are the default again
  // in xdg-open, as in every child (platform/process.h).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err(std::string("Cannot start xdg-open: ") + std::strerror(rc));
  // A thread of its own reaps it whenever it ends, so the wait below can give up without
  // leaving a zombie behind.
  auto status = std::make_shared<std::promise<int>>();
  std::future<int> ended = status->get_future();
  try {
    std::thread([pid, status] {
      int s = 0;
      while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
      status->set_value(s);
    }).detach();
  } catch (const std::system_error&) {
    return {};  // no thread to hear its end: it was started, which is all that can be told
  }
  if (ended.wait_for(wait) != std::future_status::ready) return {};
  const int s = ended.get();
  if (WIFEXITED(s) && WEXITSTATUS(s) == 0) return {};
  return err(nothing_opened(arg));
}

}  // namespace vorda::platform
