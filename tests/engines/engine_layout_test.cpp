// The upgrade of the flat bin/ layout of earlier versions into the engines' own folders, on
// real files and real programs (the test build's fakes, and a copy of /bin/true).
#include "engines/engine_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_env.h"

namespace fs = std::filesystem;
using vorda::engines::EngineOwner;
using vorda::testing::read_file;
using vorda::testing::write_file;

namespace {

void copy_program(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all);
}

// A shared object that opens with every symbol bound: the C math library this process
// mapped (the C++ runtime needs it), read from the memory map.
fs::path a_shared_object() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.find("/libm.so.6", at) != std::string::npos) return line.substr(at);
  }
  return {};
}

TEST(EngineLayout, FilesBelongToTheirEngine) {
  const std::pair<const char*, EngineOwner> cases[] = {
      {"whisper-cli", EngineOwner::Whisper},      {"whisper-server", EngineOwner::Whisper},
      {"libwhisper.so.1", EngineOwner::Whisper},  {"llama-server", EngineOwner::Llama},
      {"llama-completion", EngineOwner::Llama},   {"llama-cli", EngineOwner::Llama},
      {"libllama.so.0", EngineOwner::Llama},      {"libmtmd.so", EngineOwner::Llama},
      {"libggml.so.0", EngineOwner::Shared},      {"libggml-cpu.so", EngineOwner::Shared},
      {"libggml-vulkan.so", EngineOwner::Shared}, {"llama-server.key", EngineOwner::None},
      {"fake-llama.json", EngineOwner::None},     {"_extract", EngineOwner::None},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(vorda::engines::engine_owner(name), owner) << name;
}

TEST(EngineLayout, AFlatFolderIsMovedIntoTheEnginesFolders) {
  const fs::path bin = vorda::testing::fresh_dir("bin");
  copy_program("/bin/true", bin / "whisper-cli");
  write_file(bin / "whisper-server", "#!/bin/sh\n");
  write_file(bin / "libwhisper.so.1", "whisper");
  copy_program("/bin/true", bin / "llama-server");
  write_file(bin / "llama-cli", "#!/bin/sh\n");
  write_file(bin / "libllama.so.0", "llama");
  write_file(bin / "libggml.so.0", "the last install's ggml");
  write_file(bin / "notes.txt", "kept");
  // A file already in its engine's folder wins over its flat copy.
  write_file(bin / "llama" / "libggml-base.so.0", "new");
  write_file(bin / "libggml-base.so.0", "old");

  auto up = vorda::engines::upgrade_engine_layout(bin);
  EXPECT_TRUE(up.broken.empty());
  for (const char* f : {"whisper-cli", "whisper-server", "libwhisper.so.1", "libggml.so.0"})
    EXPECT_TRUE(fs::exists(bin / "whisper" / f)) << f;
  for (const char* f : {"llama-server", "llama-cli", "libllama.so.0", "libggml.so.0"})
    EXPECT_TRUE(fs::exists(bin / "llama" / f)) << f;
  EXPECT_EQ(read_file(bin / "llama" / "libggml-base.so.0"), "new");
  EXPECT_EQ(read_file(bin / "whisper" / "libggml-base.so.0"), "old");
  for (const char* f : {"whisper-cli", "llama-server", "libggml.so.0", "libggml-base.so.0"})
    EXPECT_FALSE(fs::exists(bin / f)) << f;
  EXPECT_EQ(read_file(bin / "notes.txt"), "kept");
  EXPECT_NE(fs::status(bin / "llama" / "llama-server").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Once moved, nothing is left to do.
  EXPECT_TRUE(vorda::engines::upgrade_engine_layout(bin).moved.empty());
}

// The flat folder's shared libraries belong to whichever engine came last; the engine they
// do not fit cannot be loaded any more and is removed, so its setup installs it again.
TEST(EngineLayout, AnEngineThatCannotLoadItsLibrariesIsRemovedForAReinstall) {
  const fs::path bin = vorda::testing::fresh_dir("bin");
  copy_program(vorda::testing::binary_dir() / "fakes" / "llama_server", bin / "llama-server");
  write_file(bin / "llama-completion", "#!/bin/sh\n");
  write_file(bin / "whisper-cli", "#!/bin/sh\necho usage\n");
  fs::permissions(bin / "whisper-cli", fs::perms::owner_all);
  // A library the dynamic loader finds first in the engine's folder, and cannot load: the C++
  // runtime, which every engine program (and the fake one) loads, whatever else it links.
  write_file(bin / "libstdc++.so.6", "not a shared object");

  auto up = vorda::engines::upgrade_engine_layout(bin);
  EXPECT_EQ(up.broken, std::vector<std::string>{"llama"});
  EXPECT_FALSE(fs::exists(bin / "llama" / "llama-server"));
  EXPECT_FALSE(fs::exists(bin / "llama" / "llama-completion"));
  EXPECT_TRUE(fs::exists(bin / "whisper" / "whisper-cli"));
}

// The release builds load their CPU backend modules at run time, quietly passing over one
// that does not open; a program whose folder holds such modules, none of which opens (the
// other engine's copies, which need symbols its ggml lacks), has no CPU backend. Both engine
// programs (the fakes open the modules as ggml does) are asked so that the modules load.
TEST(EngineLayout, AnEngineWhoseCpuModulesDoNotLoadIsRemovedForAReinstall) {
  const fs::path shared_object = a_shared_object();
  ASSERT_FALSE(shared_object.empty());
  struct Case {
    const char* modules;  // "opens", "fails", "one opens" (beside one that fails)
    bool kept;
  };
  for (const Case& c : {Case{"opens", true}, Case{"fails", false}, Case{"one opens", true}}) {
    SCOPED_TRACE(c.modules);
    const fs::path bin = vorda::testing::fresh_dir("bin");
    copy_program(vorda::testing::binary_dir() / "fakes" / "whisper_cli", bin / "whisper-cli");
    copy_program(vorda::testing::binary_dir() / "fakes" / "llama_server", bin / "llama-server");
    write_file(bin / "llama-completion", "#!/bin/sh\n");
    const std::string mode = c.modules;
    if (mode == "opens" || mode == "one opens") fs::copy_file(shared_object, bin / "libggml-cpu-x64.so");
    if (mode == "fails" || mode == "one opens") write_file(bin / "libggml-cpu-haswell.so", "not a shared object");

    auto up = vorda::engines::upgrade_engine_layout(bin);
    const std::vector<std::string> broken = c.kept ? std::vector<std::string>{} : std::vector<std::string>{"whisper", "llama"};
    EXPECT_EQ(up.broken, broken);
    for (const char* f : {"whisper/whisper-cli", "llama/llama-server", "llama/llama-completion"})
      EXPECT_EQ(fs::exists(bin / f), c.kept) << f;
    EXPECT_TRUE(fs::exists(bin / "llama" / "libggml-cpu-haswell.so") || mode == "opens");
  }
}

}  // namespace
