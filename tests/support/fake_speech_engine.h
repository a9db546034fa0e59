// The speech engine as its setup's download leaves it, with the test build's fake tools.
#pragma once

#include <filesystem>

#include "runtime/data_dir.h"
#include "support/test_env.h"

namespace vorda::testing {

// The speech engine's files (the fake `whisper-cli` and `whisper-server` of the test build, and a
// model file) where its setup's download leaves them, so the engine counts as installed.
inline void install_fake_speech_engine() {
  const std::filesystem::path fakes = binary_dir() / "fakes";
  const std::filesystem::path bin = *runtime::whisper_bin_dir();
  std::filesystem::copy_file(fakes / "whisper_cli", bin / "whisper-cli",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(fakes / "whisper_server", bin / "whisper-server",
                             std::filesystem::copy_options::overwrite_existing);
  write_file(*runtime::models_dir() / "ggml-large-v3-turbo.bin", "model");
}

}  // namespace vorda::testing
