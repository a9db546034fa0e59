// Installing the local models on first use: the llama.cpp build that suits the graphics
// card, the chosen tier's chat model (all its parts), the embedding model and the speech
// engine, each from the checked download table (net/download.h). One blocking run that
// reports "local-models-setup" events; it holds the installers' lock
// (installer_lock), so a second call waits and then finds the pieces in place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engines/local_ai.h"
#include "engines/whisper_setup.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::engines {

inline constexpr const char* kLocalModelsSetupEvent = "local-models-setup";
// The llama.cpp builds of this release for Linux: Vulkan serves NVIDIA and AMD cards.
inline constexpr const char* kLlamaVulkanArchive = "llama-b11146-bin-ubuntu-vulkan-x64.tar.gz";
inline constexpr const char* kLlamaCpuArchive = "llama-b11146-bin-ubuntu-x64.tar.gz";

// Installs what is missing for the tier `tier_id` (blank: the largest that fits).
Status install_local_models(const runtime::App& app, const std::optional<std::string>& tier_id,
                            const InstallOptions& options = {});

// The server program, the one-shot program, the organize model, the embedding model and a
// build that suits the card are all in place (tested in that order).
bool local_models_ready();

// The archive of the build for these figures: Vulkan when a card of 4 GiB qualifies, else CPU.
const char* llama_archive_for(const GpuVram& vram);

// Copies "llama-server", "llama-completion", "llama-cli" (ASCII case ignored, also with
// ".exe") and shared libraries found anywhere below `source` flat into `bin` (the engine's
// own folder, bin/llama); programs made executable. `found` is set when a copied name
// holds "llama-server".
Status copy_llama_files(const std::filesystem::path& source, const std::filesystem::path& bin, bool& found);

}  // namespace vorda::engines
