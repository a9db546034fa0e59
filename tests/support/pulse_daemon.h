// A private sound server for one test: a real `pulseaudio` daemon in a runtime folder of
// its own, with a null sink "speakers" (48 kHz stereo) whose monitor is the computer's
// sound, and a pipe source "testmic" ("Test Microphone", 48 kHz stereo 16-bit) fed through
// a FIFO. Starting it points this process's XDG_RUNTIME_DIR at the daemon, so the code
// under test finds it as it would find the user's server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace vorda::testing {

// Why this machine cannot run a test daemon, or empty text when it can (scripts/setup
// installs pulseaudio and pulseaudio-utils).
std::string pulse_daemon_missing();

struct PulseDaemonOptions {
  bool speakers = true;    // the null sink "speakers"
  bool microphone = true;  // the pipe source "testmic"
};

class PulseDaemon {
 public:
  explicit PulseDaemon(PulseDaemonOptions options = {});
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Whether the daemon answers; when not, `log()` says why.
  bool ready() const { return ready_; }
  std::string log() const;

  // Writes interleaved 16-bit stereo frames into the microphone's FIFO (blocking).
  bool feed_microphone(const std::vector<std::int16_t>& frames);

  // Runs a pulseaudio-utils tool (pactl, paplay ...) against this daemon; its exit status.
  int run_tool(const std::vector<std::string>& argv) const;
  // Starts a tool in the background (its pid; ended by the destructor).
  pid_t start_tool(const std::vector<std::string>& argv);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path fifo_;
  pid_t pid_ = -1;
  int fifo_fd_ = -1;
  bool ready_ = false;
  std::vector<pid_t> tools_;
};

// A 48 kHz WAV file of `secs` seconds of a constant 16-bit value on both channels.
void write_constant_wav(const std::filesystem::path& path, double secs, std::int16_t value);

}  // namespace vorda::testing
