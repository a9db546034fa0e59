// The per-user base folders on Linux, standing in for the Windows folders the rest of
// the program speaks of. Every lookup follows the same rules in the desktop and the MCP
// mode and never falls back to the working folder: relative values of the XDG
// variables are ignored, as the XDG base-directory rules require.
#pragma once

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace vorda::platform {

// The user's home folder: $HOME when it is an absolute path, else the password entry's.
Result<std::filesystem::path> home_dir();

// What Windows calls APPDATA: $APPDATA when set to an absolute path in valid UTF-8,
// else the XDG data home ($XDG_DATA_HOME, else ~/.local/share). vorda's own data
// folder lies below it.
Result<std::filesystem::path> appdata_dir();

// The XDG config home ($XDG_CONFIG_HOME, else ~/.config): where other tools keep their
// configuration files when APPDATA is not set.
Result<std::filesystem::path> config_home();

// Where other AI tools keep their files, in the Windows terms they are described in: the
// user profile is $USERPROFILE, else $HOME (absolute paths only; none when neither is set);
// the roaming application-data folder is $APPDATA when set, else the XDG config home.
std::optional<std::filesystem::path> user_profile_dir();
Result<std::filesystem::path> tool_config_dir();

// What Windows calls the local application-data folder: the XDG state home
// ($XDG_STATE_HOME, else ~/.local/state). The log folder lies below it.
Result<std::filesystem::path> local_data_dir();

// The user's Downloads folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of
// user-dirs.dirs in the XDG config home ("$HOME/..." or an absolute path), else ~/Downloads
// when that folder exists, else the home folder itself. Fails only without a home folder.
Result<std::filesystem::path> downloads_dir();

// Makes `folder` and any missing folder above it, each new one with mode 0700 whatever the
// umask, then narrows `folder` itself to 0700 when it is this user's and open to others
// (folders of another owner are left as they are). The error is the system's description.
Status make_private_dirs(const std::filesystem::path& folder);

// Whether `path` lies at or below `folder`, both already canonical, compared component by
// component (a trailing separator of `folder` is ignored): "/a/bc" is not inside "/a/b".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The running executable (/proc/self/exe resolved), or an empty path when unknown.
std::filesystem::path current_exe();

}  // namespace vorda::platform
