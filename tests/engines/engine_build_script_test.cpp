// scripts/engines/build.sh (the engine build of `make test-engines`) against fake `cmake`,
// `dpkg-query` and `npm` tools and source trees already in its cache: the build keeps the CPU
// mask of whoever started it, is configured as the release archives are, and packs each
// engine with its CPU backend modules in a folder inside a tar.gz.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake cmake: configuring makes the build folder; building logs the CPUs it may run on and
// its arguments, and leaves the programs asked for and two CPU backend modules in bin/.
constexpr const char* kFakeCmake = R"SH(#!/bin/sh
log="$FAKE_LOG"
if [ "$1" = "--build" ]; then
  out="$2"; shift 2
  echo "build cpus $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)" >>"$log"
  mkdir -p "$out/bin"
  seen=""
  for a in "$@"; do
    if [ "$seen" = 1 ]; then echo "#!/bin/sh" >"$out/bin/$a"; fi
    [ "$a" = "--target" ] && seen=1
  done
  : >"$out/bin/libggml-cpu-x64.so"; : >"$out/bin/libggml-cpu-haswell.so"; : >"$out/bin/libggml-base.so"
  exit 0
fi
echo "configure $*" >>"$log"
while [ $# -gt 0 ]; do [ "$1" = "-B" ] && mkdir -p "$2"; shift; done
)SH";

// dpkg-query -W -f='${Status}' PACKAGE, for a package that is installed.
constexpr const char* kFakeDpkgQuery = "#!/bin/sh\nprintf 'install ok installed'\n";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

TEST(EngineBuildScript, KeepsTheCallersCpuMaskAndBuildsReleaseShapedArchives) {
  const fs::path tools = fresh_dir("tools");
  for (const auto& [name, body] : {std::pair{"cmake", kFakeCmake}, std::pair{"dpkg-query", kFakeDpkgQuery},
                                   std::pair{"npm", "#!/bin/sh\nexit 1\n"}}) {
    write_file(tools / name, body);
    fs::permissions(tools / name, fs::perms::owner_all);
  }
  // The cache holds the two source trees and the models already.
  const fs::path cache = fresh_dir("engines-cache");
  write_file(cache / "src" / "whisper.cpp-0.3.1" / "CMakeLists.txt", "project(\"whisper.cpp\" VERSION 1.9.1)\n");
  write_file(cache / "src" / "llama.cpp-3.22.0" / "CMakeLists.txt",
             "set(LLAMA_VERSION_MAJOR 0)\nset(LLAMA_VERSION_MINOR 5)\nset(LLAMA_VERSION_PATCH 0)\n");
  write_file(cache / "models" / "clip.wav", "RIFF");
  write_file(cache / "models" / "whisper.bin", "model");
  fs::last_write_time(cache / "models" / "whisper.bin", fs::file_time_type::clock::now() + 24h);

  // The last CPU this test may run on, and the one before it: the build runs there alone.
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  const std::string mask =
      cpus.size() > 1 ? std::to_string(cpus[cpus.size() - 2]) + "-" + std::to_string(cpus.back())
                      : std::to_string(cpus.back());
  const fs::path log = fresh_dir("log") / "cmake.log";
  platform::ProcessOptions options;
  options.lower_priority = false;
  options.env = {{"PATH", tools.string() + ":/usr/bin:/bin"},
                 {"VORDA_ENGINES_CACHE", cache.string()},
                 {"ENGINE_JOBS", "3"},
                 {"FAKE_LOG", log.string()}};
  auto run = platform::run_process(
      {"taskset", "-c", mask, "bash", (source_dir() / "scripts" / "engines" / "build.sh").string()}, kStateWait, options);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;

  const std::string said = read_file(log);
  EXPECT_EQ(occurrences(said, "build cpus " + mask + "\n"), 2u) << said;
  EXPECT_EQ(occurrences(said, "build cpus "), 2u) << said;
  for (const char* flag : {"-DGGML_BACKEND_DL=ON", "-DGGML_CPU_ALL_VARIANTS=ON", "-DGGML_NATIVE=OFF",
                           "-DBUILD_SHARED_LIBS=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN"})
    EXPECT_EQ(occurrences(said, flag), 2u) << flag << "\n" << said;

  // Each archive: the programs and the libraries in one folder.
  struct Archive {
    const char* file;
    std::vector<std::string> members;
  };
  for (const Archive& a :
       {Archive{"whisper.tar.gz", {"build/bin/whisper-cli", "build/bin/whisper-server", "build/bin/libggml-cpu-x64.so"}},
        Archive{"llama.tar.gz", {"llama-v0.5.0/llama-server", "llama-v0.5.0/llama-completion",
                                 "llama-v0.5.0/libggml-cpu-haswell.so"}},
        Archive{"llama-vulkan-name.tar.gz", {"llama-v0.5.0/llama-server", "llama-v0.5.0/libggml-vulkan.so"}}}) {
    auto list = platform::run_process({"tar", "tzf", (cache / "archives" / a.file).string()}, kStateWait);
    ASSERT_TRUE(list.ok() && list->exit_code == 0) << a.file;
    for (const std::string& m : a.members) EXPECT_NE(list->out.find(m + "\n"), std::string::npos) << a.file << ": " << m;
  }
  const std::string versions = read_file(cache / "archives" / "versions.txt");
  EXPECT_NE(versions.find("whisper.cpp 1.9.1 from nodejs-whisper 0.3.1; the downloads pin v1.9.2"), std::string::npos)
      << versions;
  EXPECT_NE(versions.find("llama.cpp v0.5.0 from node-llama-cpp 3.22.0; the downloads pin b11146"), std::string::npos)
      << versions;
  EXPECT_NE(versions.find("(haswell x64)"), std::string::npos) << versions;
}

}  // namespace
}  // namespace vorda::testing
