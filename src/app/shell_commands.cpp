#include "app/shell_commands.h"

#include "app/data_dir.h"

namespace vorda::app {

Answer invoke_diagnostic_log_tail(Call&) { return Answer::text(diagnostic_log_tail()); }

}  // namespace vorda::app
