// vorda-dev audio: the audio capture against the user's sound server.
//   audio devices                            the microphones, as JSON
//   audio apps                               the processes playing sound, as JSON
//   audio lookback RECORD_SECS TAKE_SECS DIR records the microphone for RECORD_SECS, writes
//                                            the clips of the newest TAKE_SECS into DIR
//                                            (clip-0.wav ...) and prints their seconds
//   audio computer SECS FILE                 captures the computer's sound for SECS and
//                                            writes one drain to FILE
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "audio/computer_sound.h"
#include "audio/devices.h"
#include "audio/lookback.h"
#include "devtools/devtools.h"
#include "json/json.h"

namespace {

namespace audio = vorda::audio;

// Returns 2 so that callers can return it directly; 1 is kept for calls that were well formed but
// failed.
int audio_usage() {
  std::fprintf(stderr,
               "usage: vorda-dev audio devices | apps | lookback RECORD_SECS TAKE_SECS DIR | computer SECS FILE\n");
  return 2;
}

// Accepts a number only if it fills the whole argument: "12" passes, while "12s", "-1", an empty
// string and 4294967296 are refused.
bool read_u32(std::string_view s, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Replaces an existing file, so a shorter clip leaves no old tail behind. The folder must exist:
// if the file cannot be opened, the write does nothing and the result is false.
bool write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Picks the action by its first word together with the exact argument count, so a missing or extra
// argument falls through to the usage line. Results go to standard output and errors to standard
// error, which keeps the output fit for scripts.
int run_audio(vorda::dev::Args args) {
  if (args.empty()) return audio_usage();
  const std::string_view what = args[0];
  if (what == "devices" && args.size() == 1) {
    auto list = audio::list_audio_input_devices();
    if (!list.ok()) {
      std::fprintf(stderr, "%s\n", list.error().c_str());
      return 1;
    }
    std::printf("%s\n", vorda::json::to_text(*list).c_str());
    return 0;
  }
  if (what == "apps" && args.size() == 1) {
    auto apps = audio::list_computer_audio_apps();
    if (!apps.ok()) {
      std::fprintf(stderr, "%s\n", apps.error().c_str());
      return 1;
    }
    std::printf("%s\n", vorda::json::to_text(*apps).c_str());
    return 0;
  }
  if (what == "lookback" && args.size() == 4) {
    std::uint32_t record = 0, take = 0;
    // Both numbers are checked before the microphone is opened, so a typing mistake records
    // nothing.
    if (!read_u32(args[1], record) || !read_u32(args[2], take)) return audio_usage();
    const std::filesystem::path dir = args[3];
    if (auto started = audio::spawn_lookback_mic(); !started.ok()) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(record));
    // Capture ends before the clips are taken, so they come from a recording that is no longer
    // growing.
    audio::stop_lookback_mic();
    const auto status = audio::lookback_mic_status();
    // A capture error is reported but does not end the command; whatever was recorded is still
    // written out.
    if (!status.error.empty()) std::fprintf(stderr, "%s\n", status.error.c_str());
    auto clips = audio::lookback_wav(take);
    std::error_code ec;
    // The error is not looked at here, because a folder that could not be made shows up as a
    // failed write below. With no clips, nothing is printed and the command still succeeds.
    std::filesystem::create_directories(dir, ec);
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (!write_bytes(dir / ("clip-" + std::to_string(i) + ".wav"), clips[i].wav)) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
      }
      // One line per clip, in the order of the file numbers; the cast fits the value to the format
      // whatever integer type secs has.
      std::printf("%lld\n", static_cast<long long>(clips[i].secs));
    }
    return 0;
  }
  if (what == "computer" && args.size() == 3) {
    std::uint32_t secs = 0;
    if (!read_u32(args[1], secs)) return audio_usage();
    if (auto started = audio::start_computer_loopback(std::nullopt); !started.ok()) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // The sound is drained while the loopback is still running and only then is it stopped;
    // swapping the two would ask a stopped capture for its sound.
    auto clip = audio::drain_computer_loopback();
    audio::stop_computer_loopback();
    if (!write_bytes(args[2], clip)) {
      std::fprintf(stderr, "cannot write %s\n", args[2]);
      return 1;
    }
    // Prints the size in bytes, unlike lookback, which prints seconds.
    std::printf("%zu\n", clip.size());
    return 0;
  }
  return audio_usage();
}

// Constructed before main runs, which is how the subcommand becomes known without a central list
// naming it.
vorda::dev::Registration audio_registration{"audio", "audio devices|apps|lookback RECORD_SECS TAKE_SECS DIR|computer SECS FILE",
                             run_audio};

}  // namespace
