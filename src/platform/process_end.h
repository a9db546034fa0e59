// How the programs end.
#pragma once

namespace vorda::platform {

// Ends this process with `code` without tearing down its statics. Jobs that run on threads of
// their own (an answer being streamed into a chat, a note being reprocessed, the model
// servers' idle watch) may still be running when a program's mode returns, and they read
// process-wide state (the engine settings, a record's field table) that the ordinary exit
// destroys under them: a job read the engine settings freed, and a sanitizer's report of it
// at the exit never finished. C stdio is flushed and the handlers registered with
// std::at_quick_exit run first (the pipeline's workers are asked to stop there); in a
// sanitizer build, so does the leak check the ordinary exit would run.
[[noreturn]] void end_process(int code);

// Runs `stop` at the end of the process, whichever way it ends: through end_process (the
// programs) or through exit (the tests).
void at_end(void (*stop)());

}  // namespace vorda::platform
