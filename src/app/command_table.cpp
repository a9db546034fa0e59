// The command table: one line per command of the page, in byte order of the names.
// A command that is not listed answers "Command {name} not found". Commands marked
// Runs::OnRuntime run as tasks on the asynchronous runtime and answer when they end.
#include "app/dispatch.h"
#include "app/shell_commands.h"

namespace vorda::app {
namespace {

constexpr CommandEntry kCommands[] = {
    {"diagnostic_log_tail", invoke_diagnostic_log_tail},
};

}  // namespace

CommandTable command_table() { return kCommands; }

}  // namespace vorda::app
