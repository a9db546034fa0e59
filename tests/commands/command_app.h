// The App the command tests dispatch through: it holds the shared state with the test's
// database and records every event sent to the page.
#pragma once

#include <memory>

#include "runtime/state.h"
#include "store/db.h"
#include "util/events.h"

namespace vorda::testing {

inline std::shared_ptr<runtime::App> app_over(const std::shared_ptr<store::Db>& db,
                                              const std::shared_ptr<RecordingEventSink>& events) {
  auto app = runtime::App::create(events);
  auto state = std::make_shared<runtime::AppState>();
  state->db = db;
  state->events = events;
  app->manage(state);
  return app;
}

}  // namespace vorda::testing
