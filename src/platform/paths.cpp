/*
 * Finds the user's base folders from environment variables, the password database and
 * user-dirs.dirs, and creates private folders. Lookups go from the most specific source to the
 * most general, and a variable that is unusable counts as unset, so the next source is tried. Most
 * of them end in home_dir, whose error is passed on when there is no home folder. Nothing is
 * cached, so a changed environment shows at the next call.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The fallback is relative to the home folder, which is looked up only when the variable gives
// nothing; a usable variable therefore works even for a user without a home.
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
  // The system may give no size hint (-1), in which case 16384 bytes are used. The strings of the
  // password entry live in this buffer, so the path must be copied out before it goes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // The call returns 0 also when the user has no entry; only `found` tells the two apart.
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
  // Unlike home_dir, this does not turn to the password database.
  return absolute_env("HOME");
}

Result<fs::path> tool_config_dir() {
  if (auto p = absolute_env("APPDATA")) return *p;
  return config_home();
}

namespace {

// The XDG_DOWNLOAD_DIR entry of user-dirs.dirs: a quoted "$HOME/..." or absolute path. The
// home folder itself means the entry is switched off.
std::optional<fs::path> user_dirs_download(const fs::path& home) {
  auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    std::string_view l = text::trim_view(line);
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (!l.starts_with(kKey)) continue;
    l.remove_prefix(kKey.size());
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') continue;
    std::string_view v = l.substr(1, l.size() - 2);
    fs::path p;
    if (v.starts_with("$HOME")) {
      std::string_view rest = v.substr(5);
      // Refuses a longer variable name such as "$HOMEWORK/x", which merely begins with the same
      // letters.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      if (rest.empty()) continue;
      p = home / fs::path(std::string(rest));
    } else if (!v.empty() && v.front() == '/') {
      p = fs::path(std::string(v));
    } else {
      continue;
    }
    if (text::is_valid_utf8(p.string())) found = p;  // the last entry wins, as the shell reads it
  }
  return found;
}

}  // namespace

Result<fs::path> downloads_dir() {
  if (auto p = absolute_env("XDG_DOWNLOAD_DIR")) return *p;
  auto home = home_dir();
  if (!home) return home;
  if (auto p = user_dirs_download(*home)) return *p;
  std::error_code ec;
  // Only this guess is checked on disk; a folder named by the variable or by the configuration is
  // returned even if it does not exist.
  if (fs::is_directory(*home / "Downloads", ec)) return *home / "Downloads";
  return *home;
}

Result<fs::path> local_data_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

Status make_private_dirs(const fs::path& folder) {
  if (folder.empty()) return err("empty folder path");
  fs::path p;
  // Builds the path from the top down, so each parent is there before its child. For "/a/b" the
  // steps are "/", "/a" and "/a/b".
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
  // EEXIST above is also what a plain file of that name gives, so the final type has to be
  // checked.
  if (!S_ISDIR(st.st_mode)) return err(std::strerror(ENOTDIR));
  // Only the group and other bits are dropped: 0755 becomes 0700. A folder that is already private
  // is not touched.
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

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // A path that runs out first lies above the folder: "/a" is not inside "/a/b".
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace vorda::platform
