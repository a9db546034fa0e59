/*
 * Polls one sound source and hands its sound on as 16 kHz mono. The stream is opened in the format
 * the source reports, so the conversion is done here, block by block.
 */
#include "audio/capture.h"

#include <pthread.h>

#include <chrono>
#include <thread>

#include "audio/pcm.h"

namespace vorda::audio {

namespace pulse = platform::pulse;

Status capture_source(pulse::Connection& connection, const std::string& source, const std::atomic<bool>& stop,
                      const CaptureSteps& steps, const PushSamples& push) {
  auto format = connection.source(source);
  if (!format.ok()) return err("mix format: " + format.error());
  // A source that reports no channels counts as mono, so the downmix does not get a channel count
  // of 0.
  const unsigned channels = format->channels == 0 ? 1 : format->channels;
  const std::uint32_t rate = format->rate;

  auto stream = pulse::RecordStream::create(connection, "vorda capture", rate, static_cast<std::uint8_t>(channels));
  if (!stream.ok()) return err("audio client: " + stream.error());
  auto& s = **stream;
  if (auto c = s.connect(source); !c.ok()) return err(std::string(steps.init) + ": " + c.error());
  if (auto c = s.start(); !c.ok()) return err(std::string(steps.start) + ": " + c.error());

  const auto take = [&](const float* samples, std::size_t count) {
    if (count == 0) return;
    // `count` is in floats over all channels: 960 floats in stereo are 480 mono samples, or about
    // 160 once 48 kHz has become 16 kHz.
    auto mono = downmix_to_mono(std::span<const float>(samples, count), channels);
    push(resample_to_16k(mono, rate));
  };
  // A stop set during the sleep still lets one last drain run, so the sound of that wait is handed
  // on.
  while (!stop.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto d = s.drain(take); !d.ok()) return err("audio client: " + d.error());
  }
  s.stop();
  return {};
}

// The system call refuses a longer name instead of shortening it, so the cut is made here.
void name_this_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace vorda::audio
