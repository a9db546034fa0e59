// When transcript activity was last seen in this process: the commands that start or feed a
// live session, the transcription worker and the organizing of a session stamp it; the
// organize and refine workers read it to tell a live session from a quiet machine.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorda::pipeline {

// Unix time in whole seconds (UTC) of the latest transcript activity; 0 until the first.
std::atomic<std::int64_t>& last_transcript_activity();

// Sets it to now.
void touch_transcript_activity();

}  // namespace vorda::pipeline
