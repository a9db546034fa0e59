// Waiting for what another process (a sound server, a child, a peer) makes true in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace vorda::testing {

// How long a test waits for a state that always comes: a sound server, an X client or a window
// on two cores that other test processes and a CPU load keep busy answers far later than on a
// quiet machine. A state that never comes fails its test only after this long, so a wait that can
// see a contrary state ends on it instead.
inline constexpr std::chrono::seconds kStateWait{180};

// Waits (at most `limit`) for `pred` to hold, asking it every `every`; whether it did.
template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = kStateWait,
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace vorda::testing
