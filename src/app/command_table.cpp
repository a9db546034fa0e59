// The program's command table: the shell's own commands and every area's table
// (src/commands), merged and sorted by name once. A command that is not listed answers
// "Command {name} not found". Commands marked Runs::OnRuntime run as tasks on the
// asynchronous runtime and answer when they end.
#include <algorithm>
#include <vector>

#include "app/dispatch.h"
#include "app/shell_commands.h"
#include "commands/areas.h"

namespace vorda::app {
namespace {

using commands::CommandEntry;
using commands::CommandTable;

constexpr CommandEntry kShellCommands[] = {
    {"diagnostic_log_tail", invoke_diagnostic_log_tail},
};

std::vector<CommandEntry> build_table() {
  std::vector<CommandEntry> all(std::begin(kShellCommands), std::end(kShellCommands));
  for (CommandTable area : commands::all_areas()) all.insert(all.end(), area.begin(), area.end());
  std::stable_sort(all.begin(), all.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return all;
}

}  // namespace

CommandTable command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

}  // namespace vorda::app
