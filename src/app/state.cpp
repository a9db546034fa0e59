/*
 * Keeps the shared state and the event sink, and runs background tasks on threads of their own.
 * The state is replaced and handed out as a shared pointer under one lock, so a caller keeps the
 * state it got even after another takes its place.
 */
#include "app/state.h"

#include <exception>
#include <thread>

#include "util/log.h"

namespace vorda::app {

std::shared_ptr<App> App::create(std::shared_ptr<EventSink> events) {
  // emit uses the sink without a null check, which holds because of this replacement.
  if (!events) events = std::make_shared<NullEventSink>();
  return std::shared_ptr<App>(new App(std::move(events)));
}

App::App(std::shared_ptr<EventSink> events) : events_(std::move(events)) {}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  try {
    events_->emit(name, payload);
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
    try {
      task();
    } catch (const std::exception& e) {
      log::get("app_lib")->error("a background task failed: {}", e.what());
    }
  }).detach();
}

}  // namespace vorda::app
