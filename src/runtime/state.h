// The application handle and the one shared application state.
//
// `App` is the running application as commands, workers and threads see it: it sends
// events to the page, holds the managed `AppState` once setup has registered it, and
// runs tasks on the asynchronous runtime. It lives in a std::shared_ptr; a thread that
// outlives its caller keeps its own copy (`app.shared_from_this()`).
//
// `AppState` holds the only long-lived reference to the process's store handle `Db`
// (one connection behind its process-wide lock). Threads that need the store take a
// copy of `state.db`; every store operation locks it for its whole run.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "util/events.h"

namespace vorda::store {
class Db;
}

namespace vorda::runtime {

struct AppState {
  std::shared_ptr<store::Db> db;
  // Where events go (the same sink as the App's).
  std::shared_ptr<EventSink> events;
};

class App : public std::enable_shared_from_this<App> {
 public:
  // `events` receives every event sent to the page (a NullEventSink when none).
  static std::shared_ptr<App> create(std::shared_ptr<EventSink> events);

  // Sends an event to the page. A failure to send is ignored.
  void emit(std::string_view name, const nlohmann::json& payload) const;
  std::shared_ptr<EventSink> events() const;
  // Replaces where events go (the desktop shell sets its window's sink before setup).
  void set_events(std::shared_ptr<EventSink> events);

  // Registers the shared state (setup does this once); later calls replace it.
  void manage(std::shared_ptr<AppState> state);
  // The shared state, or null before setup has registered it.
  std::shared_ptr<AppState> state() const;

  // Runs `task` on the asynchronous runtime (a thread of its own) and returns at once.
  // The task should hold a copy of the App if it uses it.
  void spawn(std::function<void()> task);

 private:
  explicit App(std::shared_ptr<EventSink> events);
  std::shared_ptr<EventSink> events_;
  mutable std::mutex mu_;
  std::shared_ptr<AppState> state_;
};

}  // namespace vorda::runtime
