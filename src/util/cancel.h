// Stopping work whose caller no longer wants it: a flag the caller raises, and the flag of
// the work running on this thread, which the long waits and loops below it look at (the
// store's statements, the HTTP client's exchanges).
//
//   auto flag = std::make_shared<cancel::Flag>();
//   {
//     cancel::Scope scope(flag);   // this thread's work now answers to `flag`
//     run_the_request();           // a statement or an exchange under way ends soon after
//   }                              // flag->raise() from another thread
#pragma once

#include <atomic>
#include <memory>

namespace vorda::cancel {

class Flag {
 public:
  void raise() { raised_.store(true, std::memory_order_relaxed); }
  bool raised() const { return raised_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> raised_{false};
};

// Makes `flag` this thread's flag until the scope ends (then the one before it again).
class Scope {
 public:
  explicit Scope(std::shared_ptr<const Flag> flag);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::shared_ptr<const Flag> flag_;
  const Flag* before_;
};

// Whether the work running on this thread has been called off (false outside any scope).
bool requested();

}  // namespace vorda::cancel
