/*
 * Holds the process-wide activity time and live flag, and the two primitives that end background
 * work. StopSignal wakes sleeping loops, ThreadCount tells when the threads have left, and
 * stop_pipeline_threads uses them in that order.
 */
#include "runtime/pipeline_state.h"

namespace vorda::runtime {
namespace {

// Relaxed order is enough because each value stands alone and no other data is published through
// it.
std::atomic<std::int64_t> g_last_transcript_activity{0};
std::atomic<bool> g_live_session_active{false};

}  // namespace

std::int64_t last_transcript_activity() { return g_last_transcript_activity.load(std::memory_order_relaxed); }

void set_last_transcript_activity(std::int64_t unix_secs) {
  g_last_transcript_activity.store(unix_secs, std::memory_order_relaxed);
}

void touch_transcript_activity() { set_last_transcript_activity(unix_now()); }

bool live_session_active() { return g_live_session_active.load(std::memory_order_relaxed); }

void set_live_session_active(bool active) { g_live_session_active.store(active, std::memory_order_relaxed); }

bool live_session_active_at(bool session_live_or_paused, std::int64_t last_activity, std::int64_t now_secs) {
  // With activity at 1000 the session is active at 1600 and no longer at 1601.
  return session_live_or_paused && last_activity > 0 && now_secs - last_activity < kLiveActivityWindowSecs;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void StopSignal::request() {
  {
    // Setting the flag under the mutex keeps a sleeper from missing the request between its check
    // and its wait.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mu_);
  return stop_;
}

bool StopSignal::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  // Returns false at once when the stop was requested earlier; nothing resets the flag.
  return !cv_.wait_for(lock, d, [this] { return stop_; });
}

StopSignal& process_stop() {
  // Never destroyed: detached threads may still look at it while the process exits.
  static StopSignal* s = new StopSignal;
  return *s;
}

void ThreadCount::enter() {
  std::lock_guard lock(mu_);
  ++running_;
}

void ThreadCount::leave() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

int ThreadCount::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool ThreadCount::wait_none(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

ThreadCount& pipeline_threads() {
  // Never destroyed, so a detached thread can still call leave during exit.
  static ThreadCount* c = new ThreadCount;
  return *c;
}

void stop_pipeline_threads(std::chrono::milliseconds limit) {
  process_stop().request();
  (void)pipeline_threads().wait_none(limit);
}

}  // namespace vorda::runtime
