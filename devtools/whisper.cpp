// vorda-dev whisper CLIP: transcribes a WAV clip with the speech-to-text tool and model of the
// data folder (APPDATA) and prints `ok <text>` or `err <text>`.
#include <cstdio>
#include <string>

#include "audio/whisper.h"
#include "devtools/devtools.h"
#include "dictation/dictionary.h"
#include "runtime/data_dir.h"

namespace {

int run_whisper_clip(vorda::dev::Args args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: vorda-dev whisper CLIP\n");
    return 2;
  }
  auto print_err = [](const std::string& text) {
    std::printf("err %s\n", text.c_str());
    return 1;
  };
  if (auto dict = vorda::runtime::dictionary_path(); dict.ok()) vorda::dictation::init_dictionary(*dict);
  auto tool = vorda::runtime::whisper_cli_path();
  if (!tool.ok()) return print_err(tool.error());
  auto model = vorda::runtime::resolve_resource("models/ggml-large-v3-turbo.bin");
  if (!model.ok()) return print_err(model.error());
  auto text = vorda::audio::run_whisper(*tool, *model, args[0]);
  if (!text.ok()) return print_err(text.error());
  std::printf("ok %s\n", text->c_str());
  return 0;
}

vorda::dev::Registration whisper_registration{"whisper", "whisper CLIP", run_whisper_clip};

}  // namespace
