#include "app/shell_commands.h"

#include "runtime/data_dir.h"

namespace vorda::app {

Answer invoke_diagnostic_log_tail(Call&) { return Answer::text(runtime::diagnostic_log_tail()); }

}  // namespace vorda::app
