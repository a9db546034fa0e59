// Setting the application up: logging, the data folder (with the take-over of an older
// one), the store and the shared state.
#pragma once

#include "app/state.h"
#include "util/result.h"

namespace vorda::app {

// The setup that every front door shares (the desktop's setup_app, vorda-dev): logging
// into the log folder, the data folder resolved (taking over an older one the first
// time), the store opened and registered as the shared state with the App's events.
// An error is fatal to the caller.
Status setup_headless(App& app);

}  // namespace vorda::app
