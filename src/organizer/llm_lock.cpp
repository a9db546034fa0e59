/*
 * The function-local static is built on the first call, exactly once even when threads race.
 */
#include "organizer/llm_lock.h"

namespace vorda::organizer {

PoisonMutex& llm_lock() {
  static PoisonMutex lock(kLlmLockPoisoned);
  return lock;
}

}  // namespace vorda::organizer
