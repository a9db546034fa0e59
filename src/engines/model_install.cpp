/*
 * Brings a machine from nothing to a working local setup in fixed stages: engine programs, chat
 * model, embedding model, speech engine. install_local_models settles the tier first, then takes
 * the installers' lock and fetches the pieces that its checks find absent. Helpers return a
 * Status, and the first failure ends the run with that error, leaving earlier stages on disk for
 * the next attempt to find. Progress shares one scale of 0 to 100: the engine takes 0 to 14, the
 * chat model 15 to 70, the embedding model 70 to 85 and speech starts at 85.
 */
#include "engines/model_install.h"

#include <fmt/format.h>

#include <mutex>

#include "engines/engine_layout.h"
#include "engines/install_files.h"
#include "net/download.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::engines {
namespace fs = std::filesystem;

namespace {

void emit_progress(const runtime::App& app, std::string_view stage, std::uint8_t percent, std::string message) {
  app.emit(kLocalModelsSetupEvent, json::to_value(SetupProgress{std::string(stage), percent, std::move(message)}));
}

// The returned callback holds `app` by reference, so it must not outlive the App; here it is
// handed straight to a download call.
ProgressEmitter emitter(const runtime::App& app) {
  return [&app](const SetupProgress& p) { emit_progress(app, p.stage, p.percent, p.message); };
}

// Null means an unknown id. The result points into the list that local_model_tiers() gives, so
// that list must stay alive while the install uses the tier.
const LocalModelTier* find_tier(std::string_view id) {
  for (const LocalModelTier& t : local_model_tiers()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Downloads the archive into the data folder, unpacks it to a scratch folder and copies the needed
// files flat into the engine folder. The archive is deleted only after the copy succeeded.
Status install_engine(const runtime::App& app, const GpuVram& vram, const InstallOptions& options) {
  auto data = runtime::resolve_data_dir();
  if (!data) return err(data.error());
  const std::string name = llama_archive_for(vram);
  const fs::path archive = *data / name;
  if (auto r = download_with_progress(name, archive, emitter(app), "bin", 0, 14, options.download_limit * 2); !r) {
    return r;
  }
  auto bin = runtime::bin_dir();
  if (!bin) return err(bin.error());
  auto engine = runtime::llama_bin_dir();
  if (!engine) return err(engine.error());
  auto scratch = unpack_into_scratch(options, archive, *bin, "_llama_extract", "local brain");
  if (!scratch) return err(scratch.error());

  bool found = false;
  if (auto r = copy_llama_files(*scratch, *engine, found); !r) return r;
  if (!found) return err("The local brain download did not include llama-server.");
  std::error_code ec;
  // The error code overload keeps a failed cleanup from throwing; leftovers in the scratch folder
  // do not fail the install.
  fs::remove_all(*scratch, ec);
  // The Vulkan library serves NVIDIA cards on Linux and stays; a CUDA library is only
  // safe with an NVIDIA card that qualifies (a smaller one freezes the PC).
  if (!at_least(vram.nvidia_gb, kDiscreteGpuGb)) remove_quietly(*engine / kCudaLibrary);
  remove_quietly(archive);
  // `found` is also set by a name that merely contains "llama-server", such as one ending in
  // ".exe", so the exact file is looked for as well.
  if (!is_file(*engine / "llama-server")) return err("The local brain download did not include llama-server.");
  return {};
}

// Downloads one model file into models and checks its size.
Status download_model_file(const runtime::App& app, const std::string& file, std::string_view stage, std::uint8_t first,
                           std::uint8_t last, const InstallOptions& options) {
  auto models = runtime::models_dir();
  if (!models) return err(models.error());
  const fs::path dest = *models / file;
  return download_model_with_progress(file, dest, emitter(app), stage, first, last, options.download_limit * 2,
                                      fmt::format("The {} download was too small — try again.", file));
}

// The tier's model: its parts one after another, each over its share of the range.
Status download_tier_model(const runtime::App& app, const LocalModelTier& tier, const InstallOptions& options) {
  // A tier without parts is a single file; putting it in a list lets one loop serve both cases.
  const std::vector<std::string> files = tier.parts.empty() ? std::vector<std::string>{tier.file} : tier.parts;
  const int first = 15;
  const int last = 70;
  const int n = static_cast<int>(files.size());
  for (int i = 0; i < n; ++i) {
    // Multiplying before dividing makes each part begin where the previous one ended and the last
    // end at exactly 70. Three parts get 15 to 33, 33 to 51 and 51 to 70.
    const auto lo = static_cast<std::uint8_t>(first + (last - first) * i / n);
    const auto hi = static_cast<std::uint8_t>(first + (last - first) * (i + 1) / n);
    if (auto r = download_model_file(app, files[static_cast<std::size_t>(i)], "llm", lo, hi, options); !r) return r;
  }
  return {};
}

}  // namespace

const char* llama_archive_for(const GpuVram& vram) {
  // One qualifying card of either make is enough; the two figures are never added together.
  if (at_least(vram.nvidia_gb, kDiscreteGpuGb) || at_least(vram.amd_gb, kDiscreteGpuGb)) return kLlamaVulkanArchive;
  return kLlamaCpuArchive;
}

Status copy_llama_files(const fs::path& source, const fs::path& bin, bool& found) {
  return copy_flat(source, bin, llama_program_names(), "llama-server", found);
}

bool local_models_ready() {
  return runtime::llama_server_path().ok() && llama_runner_installed() && local_organize_model_path().ok() &&
         runtime::resolve_resource(std::string("models/") + kEmbedModelFile).ok() && llama_build_matches_gpu();
}

Status install_local_models(const runtime::App& app, const std::optional<std::string>& tier_id,
                            const InstallOptions& options) {
  const GpuVram vram = gpu_vram_probe();
  // The margin lets a card that reports slightly under the limit still pass. The larger of the two
  // figures decides, before any tier is considered.
  if (std::max(vram.nvidia_gb, vram.amd_gb) + kGibMargin < kDiscreteGpuGb) return err(kNeedsGpuText);
  const MachineProfile profile = measure_machine();

  const LocalModelTier* tier = nullptr;
  if (tier_id && !text::trim(*tier_id).empty()) {
    tier = find_tier(*tier_id);
    if (!tier) return err("Unknown model.");
    if (!tier_fits(*tier, profile)) return err("That model does not fit this computer.");
  } else {
    // The first fit wins, so the list must run from the largest tier to the smallest for a blank
    // id to give the largest.
    for (const LocalModelTier& t : local_model_tiers()) {
      if (tier_fits(t, profile)) {
        tier = &t;
        break;
      }
    }
    if (!tier) return err(kNeedsGpuText);
  }

  // Taken after the tier checks, so a refused request returns without waiting for a running
  // install. Everything that looks at or changes installed files comes below and stays under the
  // lock until return.
  std::lock_guard lock(installer_lock());
  upgrade_engine_layout();
  // local_models_ready takes no tier and does not look at the speech engine, so both are tested
  // beside it. Without the tier test, asking for a second model could end here with the first one
  // in place.
  if (local_models_ready() && installed_tier_model(*tier) && whisper_ready()) {
    emit_progress(app, "done", 100, "Local models are ready.");
    return {};
  }
  emit_progress(app, "bin", 0, "Downloading the local brain. This happens once.");
  // A build without llama-completion (earlier versions did not copy it) is fetched again and
  // copied over in place; the running servers keep the files they loaded.
  if (!(runtime::llama_server_path().ok() && llama_build_matches_gpu() && llama_runner_installed())) {
    if (auto r = install_engine(app, vram, options); !r) return r;
  }

  // Each stage is announced even when its file is already there, so the display moves on through
  // skipped stages.
  emit_progress(app, "llm", 15, fmt::format("Downloading {}…", tier->label));
  if (!installed_tier_model(*tier)) {
    if (auto r = download_tier_model(app, *tier, options); !r) return r;
  }

  emit_progress(app, "embed", 70, "Downloading the search model…");
  if (!runtime::resolve_resource(std::string("models/") + kEmbedModelFile)) {
    if (auto r = download_model_file(app, kEmbedModelFile, "embed", 70, 85, options); !r) return r;
  }

  emit_progress(app, "whisper", 85, "Downloading Whisper…");
  if (auto r = ensure_whisper_setup(app, options); !r) return r;

  // The pieces are looked up again through the same paths the rest of the program uses, so "done"
  // is sent only when they can be found there.
  if (!local_models_ready()) return err("Local models installed, but vorda still cannot find them.");
  emit_progress(app, "done", 100, "Local models are ready.");
  return {};
}

}  // namespace vorda::engines
