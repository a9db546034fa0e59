/*
 * Keeps one process-wide atomic time, created on first use, which threads can stamp and read
 * without a lock of their own.
 */
#include "pipeline/transcript_activity.h"

#include <chrono>

namespace vorda::pipeline {

std::atomic<std::int64_t>& last_transcript_activity() {
  static std::atomic<std::int64_t> secs{0};
  return secs;
}

void touch_transcript_activity() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  last_transcript_activity().store(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace vorda::pipeline
