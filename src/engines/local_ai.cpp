/*
 * Measures the machine, compares it with a table of model tiers and looks on disk for the files of
 * each tier. get_local_ai_status joins the results: the first tier that fits, the first that fits
 * and is installed, whether the server build suits the card, and the one message to show. The same
 * pick gives the chat model's path, and the table gives the context size back from a file name.
 * The only state that changes between calls is the atomic permission flag; computing a status does
 * not set it, the caller has to store the answer.
 */
#include "engines/local_ai.h"

#include <cstdlib>

#include "platform/machine.h"
#include "runtime/data_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace fs = std::filesystem;

namespace {

constexpr const char* kModelHost = "https://huggingface.co/Qwen/";

std::string model_url(const std::string& repo, const std::string& file) {
  return std::string(kModelHost) + repo + "/resolve/main/" + file;
}

// Starts as true, so until a first status is stored the flag refuses nothing.
std::atomic<bool> g_local_ai_allowed{true};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Built on first use and never changed, so a pointer to an element stays valid;
// pick_local_model_tier hands such pointers out. The order is a rule, because the searches stop at
// the first match: with "phone" on top, a large machine would get the smallest model. The numbers
// after the label are total RAM, free RAM, video memory, threads and context.
const std::vector<LocalModelTier>& local_model_tiers() {
  static const std::vector<LocalModelTier> tiers = {
      {"desk", "Qwen2.5-14B-Instruct-Q5_K_M.gguf",
       model_url("Qwen2.5-14B-Instruct-GGUF", "Qwen2.5-14B-Instruct-Q5_K_M.gguf"), "Qwen 2.5 14B", 24, 10, 10, 8, 8192,
       {"qwen2.5-14b-instruct-q5_k_m-00001-of-00003.gguf", "qwen2.5-14b-instruct-q5_k_m-00002-of-00003.gguf",
        "qwen2.5-14b-instruct-q5_k_m-00003-of-00003.gguf"}},
      {"work", "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
       model_url("Qwen2.5-7B-Instruct-GGUF", "Qwen2.5-7B-Instruct-Q4_K_M.gguf"), "Qwen 2.5 7B", 16, 6, 6, 4, 4096,
       {"qwen2.5-7b-instruct-q4_k_m-00001-of-00002.gguf", "qwen2.5-7b-instruct-q4_k_m-00002-of-00002.gguf"}},
      {"laptop", "Qwen2.5-3B-Instruct-Q4_K_M.gguf",
       model_url("Qwen2.5-3B-Instruct-GGUF", "Qwen2.5-3B-Instruct-Q4_K_M.gguf"), "Qwen 2.5 3B", 8, 3.5, 4, 4, 4096,
       {"qwen2.5-3b-instruct-q4_k_m.gguf"}},
      {"phone", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf",
       model_url("Qwen2.5-0.5B-Instruct-GGUF", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf"), "Qwen 2.5 0.5B", 3, 1.2, 4, 2,
       2048, {"qwen2.5-0.5b-instruct-q4_k_m.gguf"}},
  };
  return tiers;
}

// The pointer parameter only selects the overload by its type; its value is not read.
const json::Record<ModelChoice>& json_record(const ModelChoice*) {
  static const json::Record<ModelChoice> r{"ModelChoice",
                                           {
                                               json::field("id", &ModelChoice::id),
                                               json::field("label", &ModelChoice::label),
                                               json::field("fits", &ModelChoice::fits),
                                           }};
  return r;
}

const json::Record<LocalAiStatus>& json_record(const LocalAiStatus*) {
  using S = LocalAiStatus;
  static const json::Record<S> r{"LocalAiStatus",
                                 {
                                     json::field("safe", &S::safe),
                                     json::field("totalRamGb", &S::totalRamGb),
                                     json::field("availableRamGb", &S::availableRamGb),
                                     json::field("dedicatedVramGb", &S::dedicatedVramGb),
                                     json::field("freeDiskGb", &S::freeDiskGb),
                                     json::field("cpuThreads", &S::cpuThreads),
                                     json::field("modelsReady", &S::modelsReady),
                                     json::field("canInstall", &S::canInstall),
                                     json::field("offered", &S::offered),
                                     json::field("pickId", &S::pickId),
                                     json::field("pickLabel", &S::pickLabel),
                                     json::field("message", &S::message),
                                     json::field("choices", &S::choices),
                                 }};
  return r;
}

bool local_ai_allowed() { return g_local_ai_allowed.load(std::memory_order_relaxed); }
void set_local_ai_allowed(bool allowed) { g_local_ai_allowed.store(allowed, std::memory_order_relaxed); }

GpuVram gpu_vram_probe() {
  auto g = platform::machine()->gpu_memory();
  return {g.nvidia_gb, g.amd_gb};
}

MachineProfile measure_machine() {
  auto m = platform::machine();
  auto ram = m->ram();
  auto g = m->gpu_memory();
  MachineProfile p;
  p.total_ram_gb = ram.total_gb;
  p.free_ram_gb = ram.available_gb;
  // The larger figure counts, not the sum: 6 GiB on one card and 3 GiB on the other give 6, which
  // does not reach the 10 GiB of the "desk" tier.
  p.vram_gb = std::max(g.nvidia_gb, g.amd_gb);
  // A thread count reported as 0 becomes 1.
  p.cpu_threads = std::max(1u, m->cpu_threads());
  return p;
}

bool at_least(double measured_gb, double threshold_gb) { return measured_gb + kGibMargin >= threshold_gb; }

// All four limits must hold, and only the sizes get the margin. For "work", 15.97 GiB in total
// passes the 16 (16.02), but 5.9 GiB free fails the 6 (5.95). Free memory is that of the moment,
// so the answer can change from call to call.
bool tier_fits(const LocalModelTier& t, const MachineProfile& p) {
  return at_least(p.total_ram_gb, t.min_total_ram_gb) && at_least(p.free_ram_gb, t.min_free_ram_gb) &&
         at_least(p.vram_gb, t.min_vram_gb) && p.cpu_threads >= t.min_cpu_threads;
}

std::optional<fs::path> installed_tier_model(const LocalModelTier& tier) {
  if (auto single = runtime::resolve_resource("models/" + tier.file)) return *single;
  std::optional<fs::path> first;
  for (const std::string& part : tier.parts) {
    auto p = runtime::resolve_resource("models/" + part);
    // One missing part voids the tier even when earlier parts were found, since a split model
    // cannot be loaded from some of its parts.
    if (!p) return std::nullopt;
    if (!first) first = *p;
  }
  return first;
}

// A tier that fits but is not installed is passed over: a machine with room for "desk" and only
// the "laptop" file on disk gets "laptop". Gives null when nothing matches.
const LocalModelTier* pick_local_model_tier(const MachineProfile& profile) {
  for (const LocalModelTier& t : local_model_tiers()) {
    if (tier_fits(t, profile) && installed_tier_model(t)) return &t;
  }
  return nullptr;
}

Result<fs::path> local_organize_model_path() {
  const LocalModelTier* t = pick_local_model_tier(measure_machine());
  if (!t) return err(kNoFittingModelText);
  // The disk is looked at a second time here, so a file that vanished after the pick ends in the
  // same error.
  if (auto p = installed_tier_model(*t)) return *p;
  return err(kNoFittingModelText);
}

// Compares the bare file name exactly, letter case included. The table lists both the single file
// and the published parts, so either form of an installed model finds its tier.
int context_size_for_model(const fs::path& model) {
  const std::string name = model.filename().string();
  if (name.empty()) return 2048;
  for (const LocalModelTier& t : local_model_tiers()) {
    if (name == t.file) return t.context;
    for (const std::string& part : t.parts) {
      if (name == part) return t.context;
    }
  }
  return 2048;
}

// The CUDA library decides first: with it, only an NVIDIA card that reaches 4 GiB passes. Without
// it, a card that qualifies needs the Vulkan library, and a machine with no such card needs a
// build that lacks it. So 8 GiB of AMD memory with Vulkan gives true, and a 2 GiB card with Vulkan
// gives false.
bool build_matches_gpu(bool cuda_present, bool vulkan_present, const GpuVram& vram) {
  const bool nvidia = at_least(vram.nvidia_gb, kDiscreteGpuGb);
  const bool amd = at_least(vram.amd_gb, kDiscreteGpuGb);
  if (cuda_present) return nvidia;
  // No CUDA build of llama.cpp is published for Linux: the Vulkan build serves NVIDIA too.
  if (nvidia || amd) return vulkan_present;
  return !vulkan_present;
}

bool llama_runner_installed() {
  auto server = runtime::llama_server_path();
  return server && !server->parent_path().empty() && file_exists(server->parent_path() / "llama-completion");
}

bool llama_build_matches_gpu() {
  auto server = runtime::llama_server_path();
  if (!server) return false;
  const fs::path folder = server->parent_path();
  if (folder.empty()) return false;
  return build_matches_gpu(file_exists(folder / kCudaLibrary), file_exists(folder / kVulkanLibrary), gpu_vram_probe());
}

// An empty text means there is nothing to object to, and get_local_ai_status derives `safe` from
// that. An installed model is tested first and silences the other texts, so the caller has to deal
// with a wrong build or a missing server beforehand.
std::string local_ai_verdict_text(bool engine_files_present, const LocalModelTier* installed,
                                  const LocalModelTier* fitting, bool gpu_present) {
  if (installed) return "";
  if (!gpu_present) return kNeedsGpuText;
  if (engine_files_present && fitting) return "Need the " + fitting->label + " model for this computer.";
  if (engine_files_present) return kShortOnMemoryText;
  return kNotInstalledText;
}

LocalAiStatus get_local_ai_status() {
  const MachineProfile profile = measure_machine();
  double free_disk = 0;
  // Free disk space stays 0 when the data folder does not resolve.
  if (auto dir = runtime::resolve_data_dir()) free_disk = platform::machine()->free_disk_gb(*dir);

  const bool server = runtime::llama_server_path().ok();
  const bool engine_files = server && runtime::resolve_resource(std::string("models/") + kEmbedModelFile).ok();
  // An install of an earlier version may lack the one-shot program: the next install
  // fetches the build again, and until then the rest works as it did.
  const bool complete = engine_files && llama_runner_installed();
  const LocalModelTier* installed = pick_local_model_tier(profile);
  const LocalModelTier* fitting = nullptr;
  // The same search as pick_local_model_tier without the look at the disk: this is the tier to
  // install, and it can be larger than the installed one.
  for (const LocalModelTier& t : local_model_tiers()) {
    if (tier_fits(t, profile)) {
      fitting = &t;
      break;
    }
  }
  const bool gpu = at_least(profile.vram_gb, kDiscreteGpuGb);
  const bool build_ok = llama_build_matches_gpu();

  LocalAiStatus s;
  s.totalRamGb = profile.total_ram_gb;
  s.availableRamGb = profile.free_ram_gb;
  s.dedicatedVramGb = profile.vram_gb;
  s.freeDiskGb = free_disk;
  s.cpuThreads = profile.cpu_threads;
  // True while a tier fits and something is still lacking: a program, the embedding model, a chat
  // model or the right build. Once all are there it is false, even if a larger tier would fit.
  s.canInstall = fitting && gpu && !(complete && installed && build_ok);
  // The order picks the one message shown. The build text also asks for engine_files, because
  // build_ok is false as well when there is no server at all.
  if (!gpu)
    s.message = kNeedsGpuText;
  else if (engine_files && !build_ok)
    s.message = kWrongBuildText;
  else if (installed && !server)
    s.message = kServerMissingText;
  else
    s.message = local_ai_verdict_text(engine_files, installed, fitting, true);
  for (const LocalModelTier& t : local_model_tiers()) s.choices.push_back({t.id, t.label, tier_fits(t, profile)});
  s.safe = gpu && s.message.empty();
  // Stricter than `safe`: a matching build without llama-completion leaves the message empty, so
  // `safe` holds, but makes `complete` false.
  s.modelsReady = complete && installed && build_ok && gpu;
  s.offered = gpu;
  if (installed) {
    s.pickId = installed->id;
    s.pickLabel = installed->label;
  }
  return s;
}

void remove_unsafe_cuda_dlls() {
  if (at_least(gpu_vram_probe().nvidia_gb, kDiscreteGpuGb)) return;
  // The same folder may be listed twice; the second visit finds no library and moves on.
  std::vector<fs::path> folders;
  if (auto bin = runtime::bin_dir()) folders.push_back(*bin);
  if (auto llama = runtime::llama_bin_dir()) folders.push_back(*llama);
  if (auto server = runtime::llama_server_path(); server && !server->parent_path().empty())
    folders.push_back(server->parent_path());
  auto logger = log::get("local_ai");
  for (const fs::path& folder : folders) {
    const fs::path lib = folder / kCudaLibrary;
    std::error_code ec;
    if (!fs::exists(lib, ec)) continue;
    // remove() gives false without an error when the file vanished after the check, and then
    // nothing is logged.
    if (fs::remove(lib, ec))
      logger->error("removed {} — CUDA llama on this GPU freezes the PC", lib.string());
    else if (ec)
      logger->error("could not remove {}: {}", lib.string(), ec.message());
  }
}

void disable_webview_gpu_without_nvidia() {
  if (platform::machine()->nvidia_driver_present()) return;
  constexpr const char* kVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
  constexpr const char* kFlags = "--disable-gpu --disable-gpu-compositing";
  const char* current = std::getenv(kVar);
  std::string value = kFlags;
  // A usable value is kept in front of the flags, so "--foo" becomes "--foo --disable-gpu
  // --disable-gpu-compositing". A blank value or one that is not valid UTF-8 is replaced by the
  // flags alone.
  if (current && text::is_valid_utf8(current)) {
    std::string t = text::trim(current);
    if (!t.empty()) value = t + " " + kFlags;
  }
  ::setenv(kVar, value.c_str(), 1);
}

}  // namespace vorda::engines
