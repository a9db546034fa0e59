// Cuts a 16 kHz mono stream into utterances by voice activity: the loudness (RMS) of each
// 20 ms frame against a threshold that follows the room's noise floor. Speech begins after
// a few loud frames in a row (a click is not speech) and keeps a short stretch of what came
// before it, so the first syllable is not lost; it ends after a hangover of quiet frames,
// or when it reaches the longest utterance, which is then cut and the rest goes on as a new
// utterance. Pure and single-threaded; the caller feeds it in whatever pieces arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace vorda::audio {

struct CutterOptions {
  float speech_rms = 0.012f;        // a frame at least this loud (and above the floor) is speech
  float floor_factor = 3.0f;        // ... and at least this many times the noise floor
  int start_frames = 3;             // loud frames in a row that begin an utterance (60 ms)
  std::chrono::milliseconds hangover{700};
  std::chrono::milliseconds preroll{300};
  std::chrono::milliseconds longest{30'000};
};

struct Utterance {
  std::vector<float> samples;
  bool cut_at_limit = false;  // ended by the longest-utterance limit, not by silence
};

class UtteranceCutter {
 public:
  static constexpr std::size_t kFrame = 320;  // 20 ms at 16 kHz

  explicit UtteranceCutter(CutterOptions options = {});

  // Feeds samples; finished utterances are appended to `done`.
  void push(std::span<const float> samples, std::vector<Utterance>& done);
  // Ends the stream: an utterance under way is finished as it is.
  void flush(std::vector<Utterance>& done);

  bool in_speech() const { return in_speech_; }
  // The utterance under way (empty outside speech).
  const std::vector<float>& current() const { return current_; }
  // Whether any speech has begun since the cutter was made.
  bool heard_speech() const { return heard_; }
  float noise_floor() const { return floor_; }

 private:
  void frame(std::span<const float> f, std::vector<Utterance>& done);
  void follow_floor(float level, bool quiet);

  CutterOptions options_;
  std::size_t hangover_frames_;
  std::size_t preroll_samples_;
  std::size_t longest_samples_;
  std::vector<float> pending_;   // samples of a partial frame
  std::vector<float> preroll_;   // the latest quiet samples, at most the preroll
  std::vector<float> current_;
  std::vector<float> onset_;     // loud frames seen before speech was decided
  int loud_run_ = 0;
  std::size_t quiet_run_ = 0;
  bool in_speech_ = false;
  bool heard_ = false;
  float floor_ = 0.0f;
  bool floor_set_ = false;
};

// The RMS of a block of samples (0 for none).
float rms(std::span<const float> samples);

}  // namespace vorda::audio
