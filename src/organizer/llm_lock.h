// The llm lock: one process-wide lock that lets one organizer completion run at a time. The
// live organizer holds it around each of its streamed completions; a holder that fails inside
// poisons it, and every later taker gets "llm lock poisoned".
#pragma once

#include "util/poison_mutex.h"

namespace vorda::organizer {

inline constexpr const char* kLlmLockPoisoned = "llm lock poisoned";

PoisonMutex& llm_lock();

}  // namespace vorda::organizer
