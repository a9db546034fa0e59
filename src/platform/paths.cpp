#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::platform {
namespace {

// The value of an environment variable when it is an absolute path in valid UTF-8.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  fs::path p(s);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

Result<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
  if (auto p = absolute_env(variable)) return *p;
  auto home = home_dir();
  if (!home) return home;
  return *home / fallback_below_home;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto p = absolute_env("HOME")) return *p;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return err("no home folder: HOME is not set and the user has no home in the password database");
}

Result<fs::path> appdata_dir() {
  if (auto p = absolute_env("APPDATA")) return *p;
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<fs::path> config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> user_profile_dir() {
  if (auto p = absolute_env("USERPROFILE")) return p;
  return absolute_env("HOME");
}

Result<fs::path> tool_config_dir() {
  if (auto p = absolute_env("APPDATA")) return *p;
  return config_home();
}

Result<fs::path> local_data_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

Status make_private_dirs(const fs::path& folder) {
  if (folder.empty()) return err("empty folder path");
  fs::path p;
  for (const auto& part : folder) {
    p /= part;
    if (::mkdir(p.c_str(), 0700) == 0) {
      ::chmod(p.c_str(), 0700);  // the umask may have taken owner bits away
    } else if (errno != EEXIST) {
      return err(std::strerror(errno));
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return err(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return err(std::strerror(ENOTDIR));
  if (st.st_uid == ::geteuid() && (st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return err(std::strerror(errno));
  return {};
}

fs::path current_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

}  // namespace vorda::platform
