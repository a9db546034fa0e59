// A blocking mutex that becomes poisoned for good when a holder leaves by an exception.
// The store lock answers "poisoned lock: another task failed inside"; the llm and
// whisper locks reuse it with texts of their own.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/result.h"

namespace vorda {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonMutex {
 public:
  explicit PoisonMutex(std::string poisoned_text = kPoisonedLockText) : poisoned_text_(std::move(poisoned_text)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!m_) return;
      if (std::uncaught_exceptions() > exceptions_) m_->poisoned_.store(true);
      m_->mu_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* m) : m_(m), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* m_;
    int exceptions_;
  };

  // Waits for the lock. A poisoned lock is released again and answers the poisoned text.
  Result<Guard> lock() {
    mu_.lock();
    if (poisoned_.load()) {
      mu_.unlock();
      return err(poisoned_text_);
    }
    return Guard(this);
  }

  // Runs f() under the lock. f returns a Result<T>; an exception thrown by f poisons
  // the lock and propagates.
  template <class F>
  auto with(F&& f) -> decltype(f()) {
    auto g = lock();
    if (!g.ok()) return std::move(g).take_error();
    return f();
  }

  bool poisoned() const { return poisoned_.load(); }
  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  std::string poisoned_text_;
};

}  // namespace vorda
