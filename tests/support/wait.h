// Waiting for what another process (a sound server, a child, a peer) makes true in its own time.
#pragma once

#include <chrono>
#include <thread>

namespace vorda::testing {

// Waits (at most `limit`) for `pred` to hold; whether it did.
template <class Pred>
bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vorda::testing
