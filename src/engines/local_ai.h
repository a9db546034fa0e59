// Whether this computer can run the local models: the machine's figures, the table of local
// model tiers and which of them fits, the check that the installed llama.cpp build suits
// the graphics card, and the status the settings screen shows. Its `safe` answer lands
// in `local_ai_allowed`, which the local model paths read before they start anything.
//
// Every call measures again (platform::machine()) and looks at the disk again; nothing is
// cached. Sizes are GiB; a measured size gets 0.05 added before it is compared with a
// threshold ("at least"), so 3.96 GiB of video memory passes a 4 GiB threshold.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::engines {

inline constexpr double kGibMargin = 0.05;
inline constexpr double kDiscreteGpuGb = 4.0;
inline constexpr const char* kEmbedModelFile = "nomic-embed-text-v1.5.Q4_K_M.gguf";
// The GPU back ends of the llama.cpp build beside the server program.
inline constexpr const char* kCudaLibrary = "libggml-cuda.so";
inline constexpr const char* kVulkanLibrary = "libggml-vulkan.so";

inline constexpr const char* kNeedsGpuText = "This computer needs a discrete GPU.";
inline constexpr const char* kWrongBuildText = "Local llama-server is the wrong GPU build. vorda will not start it.";
inline constexpr const char* kNotInstalledText = "Local models are not installed.";
inline constexpr const char* kShortOnMemoryText = "This computer is short on memory.";
inline constexpr const char* kNoFittingModelText = "No local organize model that fits this computer";
// The chat model is installed, its server program is not (the upgrade of an earlier
// version's flat folder removes an engine that could no longer load its libraries).
inline constexpr const char* kServerMissingText =
    "The local brain's program is missing, so chat and search on this computer are off. Install puts it back.";

struct MachineProfile {
  double total_ram_gb = 0;
  double free_ram_gb = 0;
  double vram_gb = 0;  // the larger of the NVIDIA and AMD figures
  unsigned cpu_threads = 1;
};

struct LocalModelTier {
  std::string id;
  std::string file;  // the name users see and the name looked up first
  std::string download_url;
  std::string label;
  double min_total_ram_gb;
  double min_free_ram_gb;
  double min_vram_gb;
  unsigned min_cpu_threads;
  int context;
  // The files the publisher ships (a large model comes in parts); installed when all are
  // present, and the server is given the first.
  std::vector<std::string> parts;
};

// The four tiers, largest model first (the order of preference).
const std::vector<LocalModelTier>& local_model_tiers();

struct ModelChoice {
  std::string id;
  std::string label;
  bool fits = false;
  bool operator==(const ModelChoice&) const = default;
};

struct LocalAiStatus {
  bool safe = false;
  double totalRamGb = 0;
  double availableRamGb = 0;
  double dedicatedVramGb = 0;
  double freeDiskGb = 0;
  unsigned cpuThreads = 1;
  bool modelsReady = false;
  bool canInstall = false;
  bool offered = false;
  std::string pickId;
  std::string pickLabel;
  std::string message;
  std::vector<ModelChoice> choices;
};

const json::Record<ModelChoice>& json_record(const ModelChoice*);
const json::Record<LocalAiStatus>& json_record(const LocalAiStatus*);

// true at process start; then the `safe` answer of the latest status that was stored.
bool local_ai_allowed();
void set_local_ai_allowed(bool allowed);

struct GpuVram {
  double nvidia_gb = 0;
  double amd_gb = 0;
};
GpuVram gpu_vram_probe();
MachineProfile measure_machine();

// size + 0.05 >= threshold.
bool at_least(double measured_gb, double threshold_gb);
bool tier_fits(const LocalModelTier& tier, const MachineProfile& profile);

// The model file of a tier when it is installed in the data folder's models: the single
// file, else the first of its parts when all of them are there.
std::optional<std::filesystem::path> installed_tier_model(const LocalModelTier& tier);

// The first tier (table order) that fits and is installed.
const LocalModelTier* pick_local_model_tier(const MachineProfile& profile);
// Its model file, or "No local organize model that fits this computer".
Result<std::filesystem::path> local_organize_model_path();
// The context of the tier whose file (or one of whose parts) is the path's file name; 2048 else.
int context_size_for_model(const std::filesystem::path& model);

// Whether the build beside the server program suits the graphics card (false without a
// server program).
bool llama_build_matches_gpu();
// Whether the one-shot program, llama-completion, lies beside the server program (installs
// of earlier versions did not copy it).
bool llama_runner_installed();
// The same rule for a folder and figures.
bool build_matches_gpu(bool cuda_present, bool vulkan_present, const GpuVram& vram);

std::string local_ai_verdict_text(bool engine_files_present, const LocalModelTier* installed,
                                  const LocalModelTier* fitting, bool gpu_present);
LocalAiStatus get_local_ai_status();

// Start-up actions; none reports a failure.
// Deletes libggml-cuda.so from the bin folder and the server's folder unless an NVIDIA
// card of at least 4 GiB is present (a CUDA build on a smaller card freezes the PC).
void remove_unsafe_cuda_dlls();
// Without NVIDIA's driver library, appends "--disable-gpu --disable-gpu-compositing" to
// WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS, which the desktop window reads before it starts.
void disable_webview_gpu_without_nvidia();

}  // namespace vorda::engines
