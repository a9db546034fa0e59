/*
 * Turns a stream of samples into finished utterances, working on whole frames of 320 samples.
 * push() glues incoming pieces into frames and hands them to frame(), which compares the loudness
 * with a threshold drawn from the learned floor and lets follow_floor() update that floor. Audio
 * gathers in preroll_ and onset_, moves into current_ once speech is decided, and from there into
 * the caller's list; flush() closes what is left.
 */
#include "audio/utterance_cutter.h"

#include <algorithm>
#include <cmath>

namespace vorda::audio {

namespace {
constexpr std::size_t kRate = 16'000;
std::size_t samples_of(std::chrono::milliseconds d) {
  return static_cast<std::size_t>(std::max<long long>(0, d.count())) * kRate / 1000;
}
}  // namespace

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : samples) {
    // NaN and infinite samples add nothing but still count in the length, so one bad sample cannot
    // turn the level, and with it the floor, into NaN.
    if (std::isfinite(s)) sum += static_cast<double>(s) * s;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// With the defaults, 700 ms becomes 35 frames, 300 ms becomes 4,800 samples and 30 s becomes
// 480,000. The lower bounds keep tiny settings from giving a hangover of no frames or a limit
// below one frame.
UtteranceCutter::UtteranceCutter(CutterOptions options)
    : options_(options),
      hangover_frames_(std::max<std::size_t>(1, samples_of(options.hangover) / kFrame)),
      preroll_samples_(samples_of(options.preroll)),
      longest_samples_(std::max(kFrame, samples_of(options.longest))) {
  pending_.reserve(kFrame);
}

void UtteranceCutter::push(std::span<const float> samples, std::vector<Utterance>& done) {
  std::size_t at = 0;
  // With 100 samples pending, a push of 500 uses 220 to complete a frame and leaves 280 for the
  // next call.
  if (!pending_.empty()) {
    const std::size_t need = std::min(kFrame - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(need));
    at = need;
    if (pending_.size() < kFrame) return;
    std::vector<float> f;
    f.swap(pending_);
    frame(f, done);
  }
  for (; at + kFrame <= samples.size(); at += kFrame) frame(samples.subspan(at, kFrame), done);
  pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
}

void UtteranceCutter::flush(std::vector<Utterance>& done) {
  if (in_speech_) {
    current_.insert(current_.end(), pending_.begin(), pending_.end());
    done.push_back(Utterance{std::move(current_), false});
    current_.clear();
  }
  pending_.clear();
  onset_.clear();
  preroll_.clear();
  in_speech_ = false;
  loud_run_ = 0;
  quiet_run_ = 0;
}

// The floor follows the quiet: quickly down, up within a second over quiet frames, and up
// over a minute or so through loud ones, so a steady hum that starts later stops counting
// as speech instead of being sent to the speech engine for ever.
void UtteranceCutter::follow_floor(float level, bool quiet) {
  // The first frame sets the floor outright. With the default options, a hum of 0.02 present from
  // the start is loud once, against 0.012, and quiet afterwards, since the threshold is then 0.06.
  if (!floor_set_) {
    floor_ = level;
    floor_set_ = true;
  } else if (level < floor_) {
    floor_ = 0.7f * floor_ + 0.3f * level;
  } else if (quiet) {
    floor_ = 0.98f * floor_ + 0.02f * level;
  } else {
    floor_ += (level - floor_) / 3000.0f;
  }
}

void UtteranceCutter::frame(std::span<const float> f, std::vector<Utterance>& done) {
  const float level = rms(f);
  const float threshold = std::max(options_.speech_rms, floor_ * options_.floor_factor);
  const bool loud = level >= threshold;

  if (!in_speech_) {
    if (loud) {
      follow_floor(level, false);
      ++loud_run_;
      onset_.insert(onset_.end(), f.begin(), f.end());
      if (loud_run_ >= options_.start_frames) {
        in_speech_ = true;
        heard_ = true;
        quiet_run_ = 0;
        current_ = std::move(preroll_);
        preroll_.clear();
        current_.insert(current_.end(), onset_.begin(), onset_.end());
        onset_.clear();
        loud_run_ = 0;
      }
      return;
    }
    // A quiet frame: what looked like an onset was a click; it joins the quiet history.
    loud_run_ = 0;
    preroll_.insert(preroll_.end(), onset_.begin(), onset_.end());
    onset_.clear();
    preroll_.insert(preroll_.end(), f.begin(), f.end());
    if (preroll_.size() > preroll_samples_) {
      preroll_.erase(preroll_.begin(), preroll_.end() - static_cast<std::ptrdiff_t>(preroll_samples_));
    }
    follow_floor(level, true);
    return;
  }

  // Quiet frames pass false here too, so pauses between words do not pull the floor up at the
  // faster rate.
  follow_floor(level, false);
  current_.insert(current_.end(), f.begin(), f.end());
  quiet_run_ = loud ? 0 : quiet_run_ + 1;
  if (quiet_run_ >= hangover_frames_) {
    done.push_back(Utterance{std::move(current_), false});
    current_.clear();
    in_speech_ = false;
    quiet_run_ = 0;
    return;
  }
  // Tested after the hangover, so an utterance that meets both limits counts as ended by silence.
  if (current_.size() >= longest_samples_) {
    done.push_back(Utterance{std::move(current_), true});
    current_.clear();  // speech goes on: the next utterance starts at once
    quiet_run_ = 0;
  }
}

}  // namespace vorda::audio
