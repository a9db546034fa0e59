// The set-up the speech recognition tests share: a fresh folder with a fake whisper program
// in its bin/whisper/ folder and a stand-in model, an empty listening dictionary with no session
// names (so no prompt), and a chat port where nothing listens (the local chat server is down).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/test_ports.h"
#include "support/test_env.h"

namespace vorda::testing {

struct FakeSpeechFolder {
  std::filesystem::path folder, bin, program, model;
  std::uint16_t closed_chat_port = 0;
};

// Fills `out`: the fake `fake` (a program of the build's fakes/ folder) copied to
// bin/whisper/`name`.
// Call it under ASSERT_NO_FATAL_FAILURE.
inline void make_fake_speech_folder(FakeSpeechFolder& out, const std::string& hint, const std::string& fake,
                                    const std::string& name) {
  namespace fs = std::filesystem;
  out.folder = fresh_dir(hint);
  out.bin = out.folder / "bin" / "whisper";
  fs::create_directories(out.bin);
  out.program = out.bin / name;
  fs::copy_file(binary_dir() / "fakes" / fake, out.program);
  out.model = out.folder / "models" / "ggml-large-v3-turbo.bin";
  write_file(out.model, "model");
  const fs::path dict = out.folder / "listening-dictionary.json";
  dictation::init_dictionary(dict);
  ASSERT_TRUE(dictation::save_dictionary(dict, {}).ok());
  dictation::set_session_names(std::nullopt);
  out.closed_chat_port = reserved_port();
}

}  // namespace vorda::testing
