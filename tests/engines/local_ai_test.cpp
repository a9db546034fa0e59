/*
 * Checks how the local AI setup judges a computer, from fixed machine figures and from files
 * placed in a throwaway data folder. A typical test sets the machine with use_machine, creates
 * engine or model files with place, and then asks for the status, the model path or the build
 * check, which read both. The machine is process-wide state, so the fixture clears it after its
 * tests, while the plain tests call pure checks that need neither folder nor machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engines/local_ai.h"
#include "engines_support.h"
#include "json/json.h"

namespace fs = std::filesystem;
using namespace vorda::engines;
using vorda::platform::MachineFigures;
using vorda::testing::fresh_data_dir;
using vorda::testing::nvidia_pc;
using vorda::testing::place;
using vorda::testing::use_machine;

namespace {

// Each test gets an empty data folder, so files placed by one cannot count as installed in the
// next. Clearing the machine in TearDown keeps its fixed figures from reaching later tests in the
// same process.
class LocalAi : public ::testing::Test {
 protected:
  void SetUp() override { data_ = fresh_data_dir(); }
  void TearDown() override { vorda::platform::set_machine(nullptr); }
  fs::path data_;
};

// The reference points into the list that local_model_tiers() hands out, so that list has to
// outlive the call. An unknown id throws, which fails the test at once with the id in its message.
const LocalModelTier& tier(const std::string& id) {
  for (const auto& t : local_model_tiers())
    if (t.id == id) return t;
  throw std::runtime_error("no tier " + id);
}

TEST_F(LocalAi, NothingInstalledOnAStrongNvidiaPc) {
  use_machine(nvidia_pc());
  LocalAiStatus s = get_local_ai_status();
  EXPECT_FALSE(s.safe);
  EXPECT_TRUE(s.canInstall);
  EXPECT_TRUE(s.offered);
  EXPECT_FALSE(s.modelsReady);
  EXPECT_EQ(s.pickId, "");
  EXPECT_EQ(s.message, "Local models are not installed.");
  EXPECT_EQ(s.cpuThreads, 16u);
  EXPECT_EQ(s.freeDiskGb, 100);
  ASSERT_EQ(s.choices.size(), 4u);
  EXPECT_TRUE(s.choices[0].fits);  // desk
}

TEST_F(LocalAi, WorkTierInstalledWithTheRightBuild) {
  use_machine(nvidia_pc());
  place("bin/llama/llama-server");
  place("bin/llama/llama-completion");
  place(std::string("models/") + kEmbedModelFile);
  place("models/Qwen2.5-7B-Instruct-Q4_K_M.gguf");

  struct Case {
    const char* name;
    bool cuda, vulkan;
    bool safe;
    const char* message;
  };
  // All rows share one data folder, so both libraries are removed before a row places its own.
  // Without that, the CUDA file of the first row would still be there for "neither" and make it
  // pass as a right build.
  for (const Case& c : {Case{"cuda", true, false, true, ""}, Case{"vulkan only", false, true, true, ""},
                        Case{"neither", false, false, false, kWrongBuildText}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(data_ / "bin" / "llama" / kCudaLibrary, ec);
    fs::remove(data_ / "bin" / "llama" / kVulkanLibrary, ec);
    if (c.cuda) place(std::string("bin/llama/") + kCudaLibrary);
    if (c.vulkan) place(std::string("bin/llama/") + kVulkanLibrary);
    LocalAiStatus s = get_local_ai_status();
    EXPECT_EQ(s.safe, c.safe);
    EXPECT_EQ(s.modelsReady, c.safe);
    EXPECT_EQ(s.message, c.message);
    // The pick follows the installed file: the 7B model is picked although a 12 GB card would also
    // take the larger "desk" tier. It stays picked with the wrong build, where only the verdict
    // changes and installing is offered again.
    EXPECT_EQ(s.pickId, "work");
    EXPECT_EQ(s.pickLabel, "Qwen 2.5 7B");
    EXPECT_EQ(s.canInstall, !c.safe);
  }
}

// With part 1 of 2 alone the tier counts as not installed. Once part 2 is there, the path given is
// that of the first part, and its name still yields the 7B context of 4096.
TEST_F(LocalAi, AModelInPartsCountsOnlyWhenEveryPartIsThere) {
  use_machine(nvidia_pc());
  const fs::path first = place("models/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf");
  EXPECT_FALSE(installed_tier_model(tier("work")));
  place("models/qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf");
  auto model = installed_tier_model(tier("work"));
  ASSERT_TRUE(model);
  EXPECT_EQ(fs::canonical(*model), fs::canonical(first));
  auto path = local_organize_model_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(context_size_for_model(*path), 4096);
}

// The 0.5B model is on disk, but 0.5 GB of free memory is too little even for it, so being
// installed is not enough to be chosen.
TEST_F(LocalAi, NoFittingInstalledModelIsAnError) {
  place("models/Qwen2.5-0.5B-Instruct-Q4_K_M.gguf");
  MachineFigures weak = nvidia_pc();
  weak.available_ram_gb = 0.5;
  use_machine(weak);
  auto p = local_organize_model_path();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "No local organize model that fits this computer");
}

// The match ignores letter case and a part suffix such as -00001-of-00003. A name that belongs to
// no tier, a path ending in a slash and an empty path all fall back to 2048.
TEST(ContextSize, ByTheFileNameOfTheTier) {
  EXPECT_EQ(context_size_for_model("/m/Qwen2.5-3B-Instruct-Q4_K_M.gguf"), 4096);
  EXPECT_EQ(context_size_for_model("/m/Qwen2.5-14B-Instruct-Q5_K_M.gguf"), 8192);
  EXPECT_EQ(context_size_for_model("/m/qwen2.5-14b-instruct-q5_k_m-00001-of-00003.gguf"), 8192);
  EXPECT_EQ(context_size_for_model("/m/qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf"), 4096);
  EXPECT_EQ(context_size_for_model("/m/other.gguf"), 2048);
  EXPECT_EQ(context_size_for_model("/m/"), 2048);
  EXPECT_EQ(context_size_for_model(""), 2048);
}

// A card slightly below the limit still counts: 3.96 passes and 3.9 does not.
TEST(DiscreteGpu, TheMarginDecidesAtFourGib) {
  EXPECT_TRUE(at_least(3.96, kDiscreteGpuGb));
  EXPECT_FALSE(at_least(3.9, kDiscreteGpuGb));
}

// A CUDA library decides before a Vulkan one: with both beside an AMD card the build is refused,
// though Vulkan alone is accepted there. Without a GPU only a build with neither library matches.
TEST(BuildCheck, TableOfCardsAndLibraries) {
  struct Case {
    bool cuda, vulkan;
    double nvidia, amd;
    bool ok;
  };
  const Case cases[] = {
      {true, false, 3.95, 0, true},   // CUDA on a card that just qualifies
      {true, false, 3.9, 0, false},   // CUDA on a card too small
      {true, true, 0, 8, false},      // CUDA without an NVIDIA card
      {false, true, 12, 0, true},     // Vulkan serves NVIDIA on Linux
      {false, false, 12, 0, false},   // no GPU library for an NVIDIA card
      {false, true, 0, 8, true},      // AMD with Vulkan
      {false, false, 0, 8, false},    // AMD without Vulkan
      {false, false, 0, 0, true},     // no GPU, CPU build
      {false, true, 0, 0, false},     // no GPU, Vulkan build
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cuda << c.vulkan << " " << c.nvidia << " " << c.amd);
    EXPECT_EQ(build_matches_gpu(c.cuda, c.vulkan, {c.nvidia, c.amd}), c.ok);
  }
}

// The same machine is asked twice with one file added in between, so the answer has to come from
// the folder at each call and not from an earlier result.
TEST_F(LocalAi, AmdOnlyPcMatchesWithVulkan) {
  MachineFigures amd = nvidia_pc(0);
  amd.amd_gb = 8;
  use_machine(amd);
  place("bin/llama/llama-server");
  EXPECT_FALSE(llama_build_matches_gpu());
  place(std::string("bin/llama/") + kVulkanLibrary);
  EXPECT_TRUE(llama_build_matches_gpu());
}

TEST_F(LocalAi, IntelOnlyPcIsNotOffered) {
  use_machine(nvidia_pc(0));
  LocalAiStatus s = get_local_ai_status();
  EXPECT_FALSE(s.offered);
  EXPECT_FALSE(s.canInstall);
  EXPECT_FALSE(s.safe);
  EXPECT_EQ(s.message, "This computer needs a discrete GPU.");
  for (const ModelChoice& c : s.choices) EXPECT_FALSE(c.fits) << c.id;
}

TEST_F(LocalAi, VerdictForEngineFilesWithoutAModel) {
  place("bin/llama/llama-server");
  place(std::string("bin/llama/") + kVulkanLibrary);
  place(std::string("models/") + kEmbedModelFile);
  MachineFigures pc = nvidia_pc();
  use_machine(pc);
  // Engine, GPU library and embedding model are in place, so only the chat model is lacking, and
  // the text names the largest tier that fits. With 1 GB of free memory the shortage is reported
  // instead of a model to fetch.
  EXPECT_EQ(get_local_ai_status().message, "Need the Qwen 2.5 14B model for this computer.");
  pc.available_ram_gb = 1;
  use_machine(pc);
  EXPECT_EQ(get_local_ai_status().message, "This computer is short on memory.");
}

// The text is compared as a whole because parsed JSON would hide a changed key order. It also pins
// the number forms: whole gigabytes keep their ".0", while the thread count is a plain integer.
TEST_F(LocalAi, StatusWritesItsKeysInOrder) {
  MachineFigures pc = nvidia_pc(0);
  pc.total_ram_gb = 7.5;
  use_machine(pc);
  const std::string text = vorda::json::to_text(get_local_ai_status());
  EXPECT_EQ(text,
            "{\"safe\":false,\"totalRamGb\":7.5,\"availableRamGb\":12.0,\"dedicatedVramGb\":0.0,\"freeDiskGb\":100.0,"
            "\"cpuThreads\":16,\"modelsReady\":false,\"canInstall\":false,\"offered\":false,\"pickId\":\"\","
            "\"pickLabel\":\"\",\"message\":\"This computer needs a discrete GPU.\",\"choices\":["
            "{\"id\":\"desk\",\"label\":\"Qwen 2.5 14B\",\"fits\":false},"
            "{\"id\":\"work\",\"label\":\"Qwen 2.5 7B\",\"fits\":false},"
            "{\"id\":\"laptop\",\"label\":\"Qwen 2.5 3B\",\"fits\":false},"
            "{\"id\":\"phone\",\"label\":\"Qwen 2.5 0.5B\",\"fits\":false}]}");
}

// The case that keeps the library comes first, since both use the same file and the second one
// deletes it.
TEST_F(LocalAi, UnsafeCudaLibraryIsRemovedOnlyWithoutABigNvidiaCard) {
  const fs::path lib = place(std::string("bin/llama/") + kCudaLibrary);
  use_machine(nvidia_pc(8));
  remove_unsafe_cuda_dlls();
  EXPECT_TRUE(fs::exists(lib));
  MachineFigures amd = nvidia_pc(0);
  amd.amd_gb = 8;
  use_machine(amd);
  remove_unsafe_cuda_dlls();
  EXPECT_FALSE(fs::exists(lib));
}

TEST_F(LocalAi, WebViewGpuFlagsOnlyWithoutNvidiaDriver) {
  constexpr const char* kVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  use_machine(nvidia_pc());
  setenv(kVar, "--x", 1);
  disable_webview_gpu_without_nvidia();
  EXPECT_STREQ(std::getenv(kVar), "--x");

  MachineFigures no_driver = nvidia_pc(0);
  no_driver.nvidia_driver = false;
  use_machine(no_driver);
  // The old value is trimmed before the flags are appended, so "  --x " gives single spaces
  // throughout. With the variable unset, the flags stand alone without a leading space.
  setenv(kVar, "  --x ", 1);
  disable_webview_gpu_without_nvidia();
  EXPECT_STREQ(std::getenv(kVar), "--x --disable-gpu --disable-gpu-compositing");
  unsetenv(kVar);
  disable_webview_gpu_without_nvidia();
  EXPECT_STREQ(std::getenv(kVar), "--disable-gpu --disable-gpu-compositing");
  // The environment belongs to the whole process, so the variable would otherwise stay set for
  // later tests.
  unsetenv(kVar);
}

}  // namespace
