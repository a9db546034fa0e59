#include "audio/lookback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "audio/capture.h"
#include "audio/devices.h"
#include "audio/pcm.h"
#include "platform/pulse.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::audio {

namespace pulse = platform::pulse;

// ---- the ring ----

void LookbackRing::append(std::span<const float> samples) {
  std::size_t i = 0;
  if (buf_.size() < capacity_) {
    const std::size_t room = std::min(capacity_ - buf_.size(), samples.size());
    buf_.reserve(std::min(capacity_, std::max(buf_.size() + room, buf_.capacity() * 2)));
    for (; i < room; ++i) buf_.push_back(sample_to_pcm16(samples[i]));
  }
  for (; i < samples.size(); ++i) {
    buf_[head_] = sample_to_pcm16(samples[i]);
    if (++head_ == capacity_) head_ = 0;
  }
}

std::vector<std::int16_t> LookbackRing::newest(std::size_t n) const {
  n = std::min(n, buf_.size());
  std::vector<std::int16_t> out(n);
  // Oldest first: the ring's samples in time order start at head_ (0 until it is full).
  const std::size_t start = (head_ + buf_.size() - n) % (buf_.empty() ? 1 : buf_.size());
  const std::size_t first = std::min(n, buf_.size() - start);
  std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(start), first, out.begin());
  std::copy_n(buf_.begin(), n - first, out.begin() + static_cast<std::ptrdiff_t>(first));
  return out;
}

std::vector<float> LookbackRing::newest_floats(std::size_t n) const {
  n = std::min(n, buf_.size());
  std::vector<float> out(n);
  const std::size_t start = (head_ + buf_.size() - n) % (buf_.empty() ? 1 : buf_.size());
  const std::size_t first = std::min(n, buf_.size() - start);
  std::transform(buf_.begin() + static_cast<std::ptrdiff_t>(start),
                 buf_.begin() + static_cast<std::ptrdiff_t>(start + first), out.begin(), pcm16_to_sample);
  std::transform(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n - first),
                 out.begin() + static_cast<std::ptrdiff_t>(first), pcm16_to_sample);
  return out;
}

// ---- records ----

const json::Record<LookbackStatus>& json_record(const LookbackStatus*) {
  static const json::Record<LookbackStatus> r{"LookbackStatus",
                                              {
                                                  json::field("running", &LookbackStatus::running),
                                                  json::field("held_secs", &LookbackStatus::held_secs),
                                                  json::field("error", &LookbackStatus::error),
                                              }};
  return r;
}

const json::Record<HearResult>& json_record(const HearResult*) {
  static const json::Record<HearResult> r{"HearResult",
                                          {
                                              json::field("chunks", &HearResult::chunks),
                                              json::field("duration_secs", &HearResult::duration_secs),
                                              json::field("held_secs", &HearResult::held_secs),
                                              json::field("hear_secs", &HearResult::hear_secs),
                                          }};
  return r;
}

// ---- the slot and the process-wide values ----

namespace {

struct LookbackSlot {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> finished;  // set by the thread as it ends
  std::optional<std::thread> thread;
  std::shared_ptr<SharedRing> ring = std::make_shared<SharedRing>();
};

PoisonMutex& lookback_slot_mu() {
  static PoisonMutex mu;
  return mu;
}
// Never destroyed: a capture thread may still run while the process exits.
LookbackSlot& lookback_slot() {
  static auto* s = new LookbackSlot;
  return *s;
}

std::mutex g_lookback_error_mu;
std::optional<std::string> g_lookback_error;
std::mutex g_lookback_device_mu;
std::optional<std::string> g_lookback_device;

std::optional<std::string> lookback_last_error() {
  std::lock_guard lock(g_lookback_error_mu);
  return g_lookback_error;
}

// One capture run on the wanted microphone.
Status lookback_capture_loop(const std::atomic<bool>& stop, SharedRing& ring) {
  auto connection = pulse::Connection::open("vorda");
  if (!connection.ok()) return err("audio enumerator: " + connection.error());
  auto& c = **connection;
  // No wanted label: the default microphone.
  auto source = pick_capture_device(c, lookback_device().value_or(""));
  if (!source.ok()) return std::move(source).take_error();
  return capture_source(c, *source, stop, CaptureSteps{"lookback mic init", "lookback mic start"},
                        [&ring](std::vector<float> samples) { push_lookback_samples(ring, samples); });
}

void lookback_mic_thread(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> finished,
                         std::shared_ptr<SharedRing> ring) {
  name_this_thread("vorda-lookback-mic");
  try {
    auto done = lookback_capture_loop(*stop, *ring);
    if (!done.ok()) {
      set_lookback_error(done.error());
      log::get("audio")->warn("lookback mic: {}", done.error());
    }
  } catch (...) {
    set_lookback_error(std::string("lookback mic panicked"));
    log::get("audio")->error("lookback mic panicked");
  }
  finished->store(true);
}

}  // namespace

std::shared_ptr<SharedRing> lookback_ring() {
  auto g = lookback_slot_mu().lock();
  if (!g.ok()) return std::make_shared<SharedRing>();
  return lookback_slot().ring;
}

void set_lookback_device(const std::optional<std::string>& label) {
  std::optional<std::string> v;
  if (label && !text::is_blank(*label)) v = text::trim(*label);
  std::lock_guard lock(g_lookback_device_mu);
  g_lookback_device = std::move(v);
}

std::optional<std::string> lookback_device() {
  std::lock_guard lock(g_lookback_device_mu);
  return g_lookback_device;
}

void set_lookback_error(const std::optional<std::string>& error) {
  std::lock_guard lock(g_lookback_error_mu);
  g_lookback_error = error;
}

bool lookback_mic_running() {
  auto g = lookback_slot_mu().lock();
  if (!g.ok()) return false;
  const auto& s = lookback_slot();
  return s.stop && !s.stop->load() && s.thread && s.finished && !s.finished->load();
}

Status spawn_lookback_mic() {
  if (lookback_mic_running()) return {};
  stop_lookback_mic();
  set_lookback_error(std::nullopt);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SharedRing> ring;
  {
    auto g = lookback_slot_mu().lock();
    ring = g.ok() ? lookback_slot().ring : std::make_shared<SharedRing>();
  }
  std::thread thread;
  try {
    thread = std::thread(lookback_mic_thread, stop, finished, ring);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  auto g = lookback_slot_mu().lock();
  if (!g.ok()) {
    thread.detach();  // runs on unrecorded
    return {};
  }
  auto& s = lookback_slot();
  s.stop = std::move(stop);
  s.finished = std::move(finished);
  s.thread = std::move(thread);
  s.ring = std::move(ring);
  return {};
}

void stop_lookback_mic() {
  std::optional<std::thread> thread;
  {
    auto g = lookback_slot_mu().lock();
    if (!g.ok()) return;
    auto& s = lookback_slot();
    if (s.stop) s.stop->store(true);
    thread = std::move(s.thread);
    s.thread.reset();
  }
  if (thread && thread->joinable()) thread->join();
}

double lookback_mic_held_secs() {
  auto g = lookback_slot_mu().lock();
  if (!g.ok()) return 0;
  auto rg = lookback_slot().ring->mu.lock();
  if (!rg.ok()) return 0;
  return static_cast<double>(lookback_slot().ring->ring.size()) / 16000.0;
}

LookbackStatus lookback_mic_status() {
  LookbackStatus st;
  st.running = lookback_mic_running();
  st.held_secs = lookback_mic_held_secs();
  st.error = lookback_last_error().value_or("");
  return st;
}

void push_lookback_samples(SharedRing& ring, std::span<const float> samples) {
  auto g = ring.mu.lock();
  if (!g.ok()) return;
  ring.ring.append(samples);
}

std::vector<float> lookback_samples(SharedRing& ring, std::uint32_t secs) {
  constexpr std::size_t kMinHeld = 4'000;  // 0.25 s
  const std::size_t wanted = secs == 0 ? 16'000 : static_cast<std::size_t>(std::min<std::uint32_t>(secs, 3600)) * 16'000;
  auto g = ring.mu.lock();
  if (!g.ok()) return {};
  const std::size_t n = std::min(wanted, ring.ring.size());
  if (n < kMinHeld) return {};
  return ring.ring.newest_floats(n);
}

std::vector<LookbackClip> cut_lookback_clips(std::span<const float> samples) {
  constexpr std::size_t kClipSamples = 160'000;  // 10 s
  constexpr std::size_t kMinClip = 8'000;        // 0.5 s
  std::vector<LookbackClip> clips;
  for (std::size_t at = 0; at < samples.size();) {
    const std::size_t count = std::min(kClipSamples, samples.size() - at);
    if (count < kMinClip) break;
    LookbackClip clip;
    clip.wav = wav_from_samples(samples.subspan(at, count));
    clip.secs = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(static_cast<double>(count) / 16000.0)));
    clips.push_back(std::move(clip));
    at += count;
  }
  return clips;
}

std::vector<LookbackClip> lookback_wav(std::uint32_t secs) {
  std::vector<float> samples;
  {
    auto g = lookback_slot_mu().lock();
    if (!g.ok()) return {};
    samples = lookback_samples(*lookback_slot().ring, secs);
  }
  return cut_lookback_clips(samples);
}

std::vector<std::string> lookback_window_start(std::span<const std::int64_t> clip_secs, timefmt::TimePoint now) {
  std::int64_t total = 0;
  for (auto d : clip_secs) total += d;
  std::vector<std::string> out;
  std::int64_t before = 0;
  for (auto d : clip_secs) {
    const std::int64_t back = std::max<std::int64_t>(0, total - before);
    out.push_back(timefmt::rfc3339(now - std::chrono::seconds(back)));
    before += d;
  }
  return out;
}

}  // namespace vorda::audio
