// What the recording commands hand on to the note pipeline: starting its workers, the
// finisher of an ended session, and the time of the last transcript activity, which the
// pipeline's workers read. The program's own calls are in place unless a caller (a test,
// a developer tool) replaces them; an empty call stands for a part of the program that is
// not there and is logged and skipped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/state.h"

namespace vorda::store {
class Db;
}

namespace vorda::commands {

struct RecordingHooks {
  // Makes sure the pipeline's workers run (only the first call in the process starts them).
  std::function<void(runtime::App&, const std::shared_ptr<store::Db>&)> start_pipeline;
  // Starts the finisher of an ended session on a thread of its own and returns at once.
  std::function<void(runtime::App&, const std::shared_ptr<store::Db>&, const std::string& session_id)>
      spawn_session_finisher;
  // Sets the time of the last transcript activity to now.
  std::function<void()> touch_transcript_activity;
};

// The program's own calls.
RecordingHooks program_recording_hooks();

// The calls in use; `set_recording_hooks(std::nullopt)` puts the program's own back.
RecordingHooks recording_hooks();
void set_recording_hooks(std::optional<RecordingHooks> hooks);

}  // namespace vorda::commands
