// File steps of the engines' installs: removals that may find nothing to remove, and a check
// for a regular file that takes an unreadable path for none.
#pragma once

#include <filesystem>
#include <system_error>

namespace vorda::engines {

inline void remove_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

inline void remove_all_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

inline bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace vorda::engines
