// What the pipeline's threads share across the process: when transcript activity last
// happened, whether a live session is in progress, the stop signal every worker loop and
// finisher obeys, and how much background work is in flight.
//
// `last_transcript_activity` is the Unix time in whole seconds (UTC) of the latest
// transcript activity, 0 until the first. The commands that start or resume a live
// session or take in audio, the transcription worker after each stored clip and the
// organize pass after it writes the session set it to now; the organize worker and the
// refine worker compare it with the clock.
//
// `live_session_active` is the live-activity flag the engines read (engines::live_activity:
// the local chat server stays loaded while it is true): the organize worker recomputes it
// every tick, and the commands that start or resume a live session or create an import
// session set it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorda::runtime {

std::int64_t last_transcript_activity();
void set_last_transcript_activity(std::int64_t unix_secs);
// Sets it to the current time.
void touch_transcript_activity();

bool live_session_active();
void set_live_session_active(bool active);

// Seconds of quiet after which a live session no longer counts as active.
inline constexpr std::int64_t kLiveActivityWindowSecs = 601;

// The organize worker's rule: a live or paused session exists and the latest transcript
// activity is set and under 601 seconds old at `now_secs`.
bool live_session_active_at(bool session_live_or_paused, std::int64_t last_activity, std::int64_t now_secs);

// Whole Unix seconds now (UTC).
std::int64_t unix_now();

// A stop request that wakes every sleeper at once. The process has one (process_stop),
// requested when the program exits; tests make their own.
class StopSignal {
 public:
  void request();
  bool requested() const;
  // Sleeps `d` or until the stop is requested; false when it was.
  bool sleep_for(std::chrono::milliseconds d);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
};

StopSignal& process_stop();

// Background threads alive in this process (the pipeline's workers and finishers, folder
// brains' index jobs), so the exit can wait for them to leave their current step before the
// process tears down.
class ThreadCount {
 public:
  void enter();
  void leave();
  int running() const;
  // Waits until none runs or `limit` passed; true when none runs.
  bool wait_none(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

ThreadCount& pipeline_threads();

// Requests the process stop and waits up to `limit` for the pipeline threads to leave.
void stop_pipeline_threads(std::chrono::milliseconds limit);

}  // namespace vorda::runtime
