// The lookback microphone: the chosen microphone recorded continuously in the background
// into a ring of the last 60 minutes (16-bit, 16 kHz, mono), so that notes started late can
// take in what was said before. One capture thread at a time ("vorda-lookback-mic"); the
// ring lives as long as the process and survives stops and starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/poison_mutex.h"
#include "util/result.h"
#include "util/time.h"

namespace vorda::audio {

inline constexpr std::size_t kLookbackMaxSamples = 3600u * 16000u;  // 57,600,000: one hour

// A first-in-first-out sequence of 16-bit samples holding at most `capacity` samples: it
// grows as needed and, once full, overwrites its oldest samples in place.
class LookbackRing {
 public:
  explicit LookbackRing(std::size_t capacity = kLookbackMaxSamples) : capacity_(capacity) {}
  // Appends each sample converted with `sample_to_pcm16`, dropping the oldest beyond capacity.
  void append(std::span<const float> samples);
  std::size_t size() const { return buf_.size(); }
  // The newest `n` samples (at most all), oldest first.
  std::vector<std::int16_t> newest(std::size_t n) const;
  // The same, each converted with `pcm16_to_sample`.
  std::vector<float> newest_floats(std::size_t n) const;

 private:
  std::size_t capacity_;
  std::vector<std::int16_t> buf_;
  std::size_t head_ = 0;  // once full: the index of the oldest sample
};

// The ring with its own lock, shared by the slot and the capture thread.
struct SharedRing {
  PoisonMutex mu;
  LookbackRing ring;
};

struct LookbackStatus {
  bool running = false;
  double held_secs = 0;
  std::string error;
};
const json::Record<LookbackStatus>& json_record(const LookbackStatus*);

struct LookbackClip {
  std::vector<std::uint8_t> wav;
  std::int64_t secs = 0;
};

// What taking in the held audio gave (the answer of the commands that do it).
struct HearResult {
  std::int64_t chunks = 0;
  std::int64_t duration_secs = 0;
  double held_secs = 0;
  double hear_secs = 0;
};
const json::Record<HearResult>& json_record(const HearResult*);

// Starts the capture thread unless one runs; fails only when the thread cannot start.
Status spawn_lookback_mic();
// Stops the capture thread and waits for it; the ring is kept.
void stop_lookback_mic();
bool lookback_mic_running();
double lookback_mic_held_secs();
LookbackStatus lookback_mic_status();

// The microphone label to open at the next start (trimmed; blank means the default).
void set_lookback_device(const std::optional<std::string>& label);
std::optional<std::string> lookback_device();
void set_lookback_error(const std::optional<std::string>& error);

// The newest `secs` seconds (0 asks for 1, at most 3,600) as clips of at most 10 s, oldest
// first; a tail shorter than 0.5 s is dropped, and less than 0.25 s held gives nothing.
std::vector<LookbackClip> lookback_wav(std::uint32_t secs);

// The two halves of `lookback_wav`: the newest samples of a ring as floats (nothing when
// fewer than 4,000 would come), and their cutting into clips.
std::vector<float> lookback_samples(SharedRing& ring, std::uint32_t secs);
std::vector<LookbackClip> cut_lookback_clips(std::span<const float> samples);

// Appends mono 16 kHz samples to a ring (dropped when its lock is poisoned).
void push_lookback_samples(SharedRing& ring, std::span<const float> samples);

// The process's ring (the one `lookback_wav` reads).
std::shared_ptr<SharedRing> lookback_ring();

// The start time of each clip when the clips lie back to back ending at `now`.
std::vector<std::string> lookback_window_start(std::span<const std::int64_t> clip_secs, timefmt::TimePoint now);

}  // namespace vorda::audio
