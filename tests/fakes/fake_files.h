// The file handling the fake command-line tools share: they read their steering file and
// write their logs beside their own executable.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace vorda::fakes {

// The folder of the running executable (the current folder when it cannot be read).
inline std::filesystem::path self_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// The whole file; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Appends `line` and a newline to `p`.
inline void append_line(const std::filesystem::path& p, const std::string& line) {
  std::ofstream out(p, std::ios::app | std::ios::binary);
  out << line << "\n";
}

}  // namespace vorda::fakes
