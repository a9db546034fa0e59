// The file handling the fake command-line tools share: they read their steering file and
// write their logs beside their own executable, and check the WAV clips they are given.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

// The JSON object in the file at `p`; an empty object when the file is missing, unreadable
// or holds anything else.
inline nlohmann::json read_json_object(const std::filesystem::path& p) {
  nlohmann::json j = nlohmann::json::parse(read_all(p), nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

// Whether `b` is a 16 kHz mono 16-bit PCM WAV file (what whisper takes).
inline bool is_speech_wav(const std::string& b) {
  auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])); };
  auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  return b.size() >= 44 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WAVE") == 0 &&
         b.compare(12, 4, "fmt ") == 0 && u16(20) == 1 && u16(22) == 1 && u32(24) == 16000 && u16(34) == 16;
}

// ggml's CPU backend modules as the release builds load them at run time: every
// "libggml-cpu-*.so" in `dir` is opened with every symbol bound (RTLD_NOW, as ggml opens
// them). The path of the first one by name that opens (ggml takes the best the processor
// runs), "" when none does; `any` tells whether the folder holds such modules at all.
inline std::string load_cpu_backend(const std::filesystem::path& dir, bool& any) {
  std::vector<std::filesystem::path> modules;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("libggml-cpu-", 0) == 0 && it->path().extension() == ".so") modules.push_back(it->path());
  }
  std::sort(modules.begin(), modules.end());
  any = !modules.empty();
  for (const auto& m : modules) {
    if (void* h = dlopen(m.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      dlclose(h);
      return m.string();
    }
  }
  return "";
}

}  // namespace vorda::fakes
