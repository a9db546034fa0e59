/*
 * Answers a command of the page with the end of the log.
 */
#include "app/shell_commands.h"

#include "runtime/data_dir.h"

namespace vorda::app {

commands::Answer invoke_diagnostic_log_tail(commands::Call&) {
  return commands::Answer::text(runtime::diagnostic_log_tail());
}

}  // namespace vorda::app
