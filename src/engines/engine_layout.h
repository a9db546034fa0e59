// The engines' folders in bin/: which files belong to which engine, and the upgrade of the
// flat layout that earlier versions installed.
//
// Earlier versions copied every engine's programs and libraries side by side into bin/. The
// two release builds ship shared libraries of the same names (libggml.so.0,
// libggml-base.so.0, libggml-cpu.so, ...), so whichever engine was installed second had
// overwritten the other's copies, and the first then failed to start (a missing symbol,
// exit 127). The upgrade moves each engine's files into its own folder; libraries that
// neither engine owns by name go to every engine that was installed flat. An engine whose
// program then still cannot load its libraries has its programs removed, so its installer
// puts a consistent copy in place on the next setup.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::engines {

enum class EngineOwner { None, Whisper, Llama, Shared };

// Whose a file of an engine build is: the programs and the engine's own libraries
// ("libwhisper*", "libllama*", "libmtmd*") by name, other shared libraries (the ggml
// family) Shared, anything else None.
EngineOwner engine_owner(std::string_view file_name);

// Whether a file name is a shared library: "*.so", "*.so.N…", "*.dll", "*.dylib".
bool is_shared_library_name(std::string_view name);

// The programs of each engine, as the installers copy them.
const std::vector<std::string>& whisper_program_names();
const std::vector<std::string>& llama_program_names();

struct LayoutUpgrade {
  std::vector<std::string> moved;   // the file names taken out of bin/
  std::vector<std::string> broken;  // the engines ("whisper", "llama") removed for a reinstall
};

// Moves a flat layout in `bin` into bin/whisper and bin/llama (nothing happens when no
// engine program lies in bin/ itself). Files already in an engine's folder are kept; the
// flat copy is dropped. Each engine that was moved is then asked to load (its main program
// with a harmless command line, every symbol bound at load, `check_limit` at most): one that
// the dynamic loader refuses, or whose folder holds CPU backend modules none of which gave it
// a CPU backend, loses its programs. Failures are logged, never reported.
LayoutUpgrade upgrade_engine_layout(const std::filesystem::path& bin,
                                    std::chrono::milliseconds check_limit = std::chrono::seconds(20));
// The same for the data folder's bin/ (nothing is created).
LayoutUpgrade upgrade_engine_layout();

}  // namespace vorda::engines
