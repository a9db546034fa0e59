// The computer's own sound (what the other side of a call says reaches the machine only as
// sound played on its speakers): the default sink's monitor, captured into a buffer of the
// last 20 s at 16 kHz mono, which the page empties as a WAV clip each time it sends a
// microphone clip of its own. A controller thread ("fenlow-loopback") runs one capture
// thread ("fenlow-loopback-0"): the sound server has a single default output.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/poison_mutex.h"
#include "util/result.h"

namespace vorda::audio {

inline constexpr std::size_t kComputerSoundMaxSamples = 320'000;  // 20 s
inline constexpr std::size_t kComputerSoundMinDrain = 1'600;      // 0.1 s

// The buffer of one start, shared by the slot and the capture threads.
struct SoundBuffer {
  PoisonMutex mu;
  std::deque<float> samples;
};

struct AudioApp {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const AudioApp&) const = default;
};
const json::Record<AudioApp>& json_record(const AudioApp*);

// Stops any capture, then starts a new one with an empty buffer. `pid` is accepted and
// ignored: the whole default output is captured. Fails when the capture has ended within
// 120 ms (with the reason, else "Computer sound did not start.").
Status start_computer_loopback(std::optional<std::uint32_t> pid);
// Stops the capture, waits for it and empties the buffer.
void stop_computer_loopback();
// A clip of everything buffered since the last drain; nothing for less than 0.1 s.
std::vector<std::uint8_t> drain_computer_loopback();
bool computer_loopback_running();
// "Everything" (pid 0) and then the processes playing into the default output, by name.
Result<std::vector<AudioApp>> list_computer_audio_apps();

void set_loopback_error(const std::optional<std::string>& error);
// Why the last capture ended badly; none when it did not.
std::optional<std::string> loopback_error();

// Appends mono 16 kHz samples, keeping the newest 320,000 (dropped when the lock is poisoned).
void push_loopback_samples(SoundBuffer& buffer, std::span<const float> samples);
// Takes every sample out of a buffer; a clip when there were at least 1,600 (the drain's rule).
std::vector<std::uint8_t> drain_sound_buffer(SoundBuffer& buffer);

}  // namespace vorda::audio
