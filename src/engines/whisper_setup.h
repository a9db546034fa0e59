// Installing the speech engine: on first use the speech-to-text tool (whisper.cpp's Linux
// build) and the speech model are downloaded into the data folder from the checked
// download table (net/download.h), the archive unpacked with `bsdtar`, and the engine's
// programs and libraries copied into its own folder, bin/whisper (app/engine_layout.h). Progress goes to the page as "whisper-setup" events;
// failures are returned to the caller.
//
// Installers (this one and the local model installation) never run at the same time: they
// hold `installer_lock()`, so a second call waits and then finds the pieces in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_layout.h"
#include "json/record.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::engines {

inline constexpr const char* kWhisperModelFile = "ggml-large-v3-turbo.bin";
inline constexpr const char* kWhisperArchive = "whisper-bin-ubuntu-x64.tar.gz";
inline constexpr const char* kWhisperSetupEvent = "whisper-setup";

// The payload of "whisper-setup" and "local-models-setup".
struct SetupProgress {
  std::string stage;
  std::uint8_t percent = 0;
  std::string message;
  bool operator==(const SetupProgress&) const = default;
};
const vorda::json::Record<SetupProgress>& json_record(const SetupProgress*);

// What the installers run to unpack archives, and how long they wait for it.
struct InstallOptions {
  std::string unpack_program = "bsdtar";
  std::chrono::milliseconds unpack_limit{600'000};
  std::chrono::milliseconds download_limit{1'800'000};
};

// The lock both installers hold for their whole run (recursive: the local model
// installation runs the speech engine setup inside its own).
std::recursive_mutex& installer_lock();

// The tool resolves (runtime::whisper_cli_path) and "models/ggml-large-v3-turbo.bin" does.
bool whisper_ready();

// Sends the "whisper-setup" event of a finished setup ("done", 100, "Whisper is ready."),
// also when the engine's files were put in place by other means.
void emit_whisper_ready(const runtime::App& app);

// Installs what is missing; emits "whisper-setup" events on `app`.
Status ensure_whisper_setup(const runtime::App& app, const InstallOptions& options = {});

// Downloads the checked file `name` to `destination`, turning its progress into
// "Downloading… {}%" events (stage, from `first` to `last` percent) through `emit`;
// a body of unknown length reports nothing.
using ProgressEmitter = std::function<void(const SetupProgress&)>;
Status download_with_progress(std::string_view name, const std::filesystem::path& destination,
                              const ProgressEmitter& emit, std::string_view stage, std::uint8_t first,
                              std::uint8_t last, std::chrono::milliseconds time_limit);

// download_with_progress for a model file, which must then hold at least 1,000,000 bytes: a
// smaller one is removed and `too_small` is the error.
Status download_model_with_progress(std::string_view name, const std::filesystem::path& destination,
                                    const ProgressEmitter& emit, std::string_view stage, std::uint8_t first,
                                    std::uint8_t last, std::chrono::milliseconds time_limit,
                                    std::string_view too_small);

// Whole percent of a download: first + done/total × (last − first) in single precision,
// clamped to 0…255 and truncated.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total, std::uint8_t first, std::uint8_t last);

// Runs `{unpack_program} -xf archive -C folder` and answers its exit code (a time-out
// or an end by a signal counts as a failure code); the error is why it could not start.
Result<int> unpack_archive(const InstallOptions& options, const std::filesystem::path& archive,
                           const std::filesystem::path& folder);

// Makes `bin` and a fresh `bin/{scratch}` and unpacks `archive` there; `what` names the
// download in the errors ("Could not unpack the {what}: …", "… the {what} download.").
Result<std::filesystem::path> unpack_into_scratch(const InstallOptions& options, const std::filesystem::path& archive,
                                                  const std::filesystem::path& bin, std::string_view scratch,
                                                  std::string_view what);

// Copies the engine files found anywhere below `source` flat into `bin` (replacing):
// "whisper-cli", "whisper-server" (ASCII case ignored, also with ".exe") and shared
// libraries; programs are made executable. `found` is set when a copied name holds
// "whisper-cli". Errors are the system's texts.
Status copy_engine_files(const std::filesystem::path& source, const std::filesystem::path& bin, bool& found);

// The walk both installers use: copies every file below `source` whose name is one of
// `programs` (ASCII case ignored; made executable) or a shared library flat into `bin`,
// and sets `found` when a copied name holds `marker`.
Status copy_flat(const std::filesystem::path& source, const std::filesystem::path& bin,
                 const std::vector<std::string>& programs, std::string_view marker, bool& found);

// Best effort: a tool found outside `bin` (beside the program) is copied into bin/whisper
// with the libraries of its folder.
void copy_whisper_into_bin();

}  // namespace vorda::engines
