// A stand-in for whisper.cpp's `whisper-cli` in tests. It takes the real command line
// (-m MODEL -f WAV -l LANG -t N, --device N or -ng, -np, -nt, --prompt TEXT; an unknown option
// or a missing value fails as the real tool does), needs the model file, reads the clip and
// fails like the real tool when it is not a 16 kHz mono 16-bit WAV, and prints a transcript
// in the real form: one line per segment, with "[00:00:00.000 --> 00:00:02.000]  " before it
// unless -nt is given. `-h` prints the usage and exits 0. Like the release builds it first
// loads a CPU backend module beside it ("libggml-cpu-*.so", opened as ggml opens them) and
// says which one ("load_backend: loaded CPU backend from PATH"), where there are any.
//
// A test steers it with "fake-whisper.json" beside the executable (every key optional):
//   {"exitCodes": [1, 0], "segments": ["Hello there.", "How are you?"], "stdout": null,
//    "stderr": "", "sleepMs": 0}
// exitCodes[k] is the exit of the k-th start (the last one repeats; 0 when empty); "stdout",
// when given, is printed as it is instead of the segments. "files" steers single clips: an
// object under the clip's file name (e.g. {"files": {"mic.wav": {"segments": ["Hi."]},
// "sound.wav": {"exitCode": 1}}}) takes "segments", "stdout" and "exitCode" from there. It writes what it did beside it:
// "fake-whisper-argv.log" (one JSON array of the arguments per start) and
// "fake-whisper-times.log" (one line "START END" in milliseconds of the steady clock per
// start that ran to its end).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::fakes::is_speech_wav;
using vorda::fakes::read_all;
using vorda::fakes::read_json_object;
using vorda::fakes::self_dir;

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string stamp(int segment) {
  char buf[64];
  const int a = segment * 2, b = segment * 2 + 2;
  std::snprintf(buf, sizeof buf, "[00:00:%02d.000 --> 00:00:%02d.000]  ", a, b);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = self_dir();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t attempt = 0;
  {
    std::ifstream prior(dir / "fake-whisper-argv.log");
    for (std::string line; std::getline(prior, line);) ++attempt;
  }
  {
    std::ofstream log(dir / "fake-whisper-argv.log", std::ios::app);
    log << json(args).dump() << "\n";
  }
  const long long start = now_ms();
  // The release builds load ggml's CPU backend module first thing, and say which.
  bool modules = false;
  if (const std::string cpu = vorda::fakes::load_cpu_backend(dir, modules); !cpu.empty())
    std::fprintf(stderr, "load_backend: loaded CPU backend from %s\n", cpu.c_str());
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fprintf(stderr, "\nusage: %s [options] file0 file1 ...\nsupported audio formats: flac, mp3, ogg, wav\n",
                 argv[0]);
    return 0;
  }

  std::string model, wav;
  bool no_timestamps = false;
  static const std::set<std::string> with_value{"-m", "-f", "-l", "-t", "--device", "--prompt"};
  static const std::set<std::string> flags{"-ng", "-np", "-nt"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (with_value.count(a)) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "error: missing value for %s\n", a.c_str());
        return 1;
      }
      const std::string& v = args[++i];
      if (a == "-m") model = v;
      if (a == "-f") wav = v;
    } else if (flags.count(a)) {
      if (a == "-nt") no_timestamps = true;
    } else {
      std::fprintf(stderr, "error: unknown argument: %s\n", a.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: loading model from '%s'\n", model.c_str());
  if (model.empty() || !fs::exists(model)) {
    std::fprintf(stderr, "error: failed to initialize whisper context\n");
    return 3;
  }
  if (wav.empty() || !fs::exists(wav) || !is_speech_wav(read_all(wav))) {
    std::fprintf(stderr, "error: failed to read audio file '%s'\n", wav.c_str());
    return 2;
  }

  json steer = read_json_object(dir / "fake-whisper.json");
  if (auto ms = steer.value("sleepMs", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int code = 0;
  if (steer.contains("files") && steer["files"].is_object()) {
    const std::string name = fs::path(wav).filename().string();
    if (steer["files"].contains(name) && steer["files"][name].is_object()) {
      const json one = steer["files"][name];
      steer.erase("segments");
      steer.erase("stdout");
      steer.erase("exitCodes");
      for (const char* key : {"segments", "stdout"})
        if (one.contains(key)) steer[key] = one[key];
      if (one.contains("exitCode")) steer["exitCodes"] = json::array({one["exitCode"]});
    }
  }
  if (steer.contains("exitCodes") && steer["exitCodes"].is_array() && !steer["exitCodes"].empty()) {
    const auto& codes = steer["exitCodes"];
    code = codes[std::min(attempt, codes.size() - 1)].get<int>();
  }
  const std::string err = steer.value("stderr", std::string());
  if (!err.empty()) std::fputs(err.c_str(), stderr);
  if (code == 0) {
    if (steer.contains("stdout") && steer["stdout"].is_string()) {
      std::fputs(steer["stdout"].get<std::string>().c_str(), stdout);
    } else {
      std::vector<std::string> segments{"Hello there.", "How are you?"};
      if (steer.contains("segments")) segments = steer["segments"].get<std::vector<std::string>>();
      for (std::size_t k = 0; k < segments.size(); ++k) {
        std::printf("%s %s\n", no_timestamps ? "" : stamp(static_cast<int>(k)).c_str(), segments[k].c_str());
      }
    }
  }
  std::fflush(stdout);
  std::ofstream times(dir / "fake-whisper-times.log", std::ios::app);
  times << start << " " << now_ms() << "\n";
  return code;
}
