/*
 * Gives the program's parts one shared place for the event sink and the managed state, both
 * guarded by one mutex, and runs background tasks on detached threads.
 */
#include "runtime/state.h"

#include <exception>
#include <thread>

#include "util/log.h"

namespace vorda::runtime {

std::shared_ptr<App> App::create(std::shared_ptr<EventSink> events) {
  if (!events) events = std::make_shared<NullEventSink>();
  return std::shared_ptr<App>(new App(std::move(events)));
}

App::App(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}

std::shared_ptr<EventSink> App::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void App::set_events(std::shared_ptr<EventSink> events) {
  std::lock_guard lock(mu_);
  // A null sink is replaced, so emit needs no check.
  events_ = events ? std::move(events) : std::make_shared<NullEventSink>();
}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  try {
    // events() returns its own reference and releases the lock, so the sink runs unlocked and
    // survives being replaced meanwhile.
    events()->emit(name, payload);
  } catch (const std::exception& e) {
    log::get("app_lib")->warn("could not send event {}: {}", name, e.what());
  }
}

void App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mu_);
  state_ = std::move(state);
}

std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void App::spawn(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    // An exception leaving a thread's function would end the whole process.
    try {
      task();
    } catch (const std::exception& e) {
      log::get("app_lib")->error("a background task failed: {}", e.what());
    }
  }).detach();
}

}  // namespace vorda::runtime
