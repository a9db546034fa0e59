// Shared helpers of the engine tests: a fresh data folder per test, machine profiles, and
// files placed where the program looks for its server and models.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "runtime/data_dir.h"
#include "support/test_env.h"

namespace vorda::testing {

// Points APPDATA at a fresh folder and answers the data folder inside it.
inline std::filesystem::path fresh_data_dir() {
  setenv("APPDATA", fresh_dir("appdata").c_str(), 1);
  auto dir = runtime::resolve_data_dir();
  return dir.ok() ? *dir : std::filesystem::path();
}

inline void use_machine(platform::MachineFigures f) { platform::set_machine(std::make_shared<platform::FixedMachine>(f)); }

inline platform::MachineFigures nvidia_pc(double vram_gb = 12) {
  platform::MachineFigures f;
  f.nvidia_gb = vram_gb;
  f.total_ram_gb = 32;
  f.available_ram_gb = 12;
  f.free_disk_gb = 100;
  f.cpu_threads = 16;
  f.nvidia_driver = true;
  return f;
}

// Creates an (empty) file at data folder / relative.
inline std::filesystem::path place(const std::string& relative, const std::string& content = "x") {
  auto dir = runtime::resolve_data_dir();
  std::filesystem::path p = *dir / relative;
  write_file(p, content);
  return p;
}

}  // namespace vorda::testing
