// Set-up pieces the benchmarks share.
#pragma once

#include <filesystem>
#include <fstream>

namespace vorda::bench {

// A one-byte stand-in file at `p`, its folders made.
inline void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace vorda::bench
