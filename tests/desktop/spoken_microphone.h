// A microphone that hears speech, for the window tests: a private sound server whose default
// source ("voicemic", a remap of the speakers' monitor) hears what plays on its speakers, as a
// microphone beside them would, and espeak-ng's speech played there in real time by paplay.
// (A pipe source drains its FIFO as fast as it is written; this one runs at the speakers' pace.)
// Speech, not a tone: the window's noise suppression fades a steady tone.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/pulse_daemon.h"
#include "support/test_env.h"
#include "support/x_display.h"

namespace vorda::testing {

// Why this machine cannot speak into a test microphone, or empty text when it can.
inline std::string spoken_microphone_missing() {
  if (auto why = pulse_daemon_missing(); !why.empty()) return why;
  if (!on_path("espeak-ng")) return "espeak-ng is not installed";
  return {};
}

class SpokenMicrophone {
 public:
  SpokenMicrophone() : daemon_(PulseDaemonOptions{true, false}) {}

  // Makes the remapped monitor the default source; fails the test when the server refuses.
  void open() {
    ASSERT_TRUE(daemon_.ready()) << daemon_.log();
    ASSERT_EQ(daemon_.run_tool({"pactl", "load-module", "module-remap-source", "master=speakers.monitor",
                                "source_name=voicemic"}),
              0)
        << daemon_.log();
    ASSERT_EQ(daemon_.run_tool({"pactl", "set-default-source", "voicemic"}), 0) << daemon_.log();
  }

  PulseDaemon& daemon() { return daemon_; }

  // espeak-ng says `words` into the WAV file `wav`.
  static void say(const std::string& words, const std::filesystem::path& wav) {
    ASSERT_EQ(std::system(("espeak-ng -w '" + wav.string() + "' '" + words + "'").c_str()), 0);
  }

  // A shell line that plays `wav` on the speakers `times` times in real time, `pause` (seconds,
  // as sleep reads it) before each.
  static std::string play_line(const std::filesystem::path& wav, int times, const std::string& pause) {
    return "i=0; while [ $i -lt " + std::to_string(times) + " ]; do i=$((i+1)); sleep " + pause +
           "; paplay --device=speakers '" + wav.string() + "'; done";
  }

 private:
  PulseDaemon daemon_;
};

}  // namespace vorda::testing
