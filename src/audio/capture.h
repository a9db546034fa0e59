// One capture run on a sound server source, shared by the lookback microphone and the
// computer's own sound: the stream records at the source's own rate and channel count as
// floats; every 20 ms whatever has arrived is downmixed, resampled to 16 kHz mono and
// handed on. A hole in the stream (sound the server lost) is skipped whole.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/pulse.h"
#include "util/result.h"

namespace vorda::audio {

// The names of the steps whose failures a caller words itself.
struct CaptureSteps {
  const char* init;   // "lookback mic init"
  const char* start;  // "lookback mic start"
};

using PushSamples = std::function<void(std::vector<float> mono16k)>;

// Records `source` until `stop` is set. Fails with "mix format: {}", "audio client: {}",
// "{init}: {}" or "{start}: {}"; once running, only a lost connection or stream ends it early
// ("audio client: {}").
Status capture_source(platform::pulse::Connection& connection, const std::string& source,
                      const std::atomic<bool>& stop, const CaptureSteps& steps, const PushSamples& push);

// Names the calling thread; Linux keeps 15 bytes of it.
void name_this_thread(const std::string& name);

}  // namespace vorda::audio
