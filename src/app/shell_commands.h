// The command entries whose bodies belong to the application shell itself.
#pragma once

#include "commands/call.h"

namespace vorda::app {

// `diagnostic_log_tail`: no arguments; answers the end of the log as a JSON string.
commands::Answer invoke_diagnostic_log_tail(commands::Call& call);

}  // namespace vorda::app
