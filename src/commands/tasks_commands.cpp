#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable tasks_commands() { return {}; }

}  // namespace vorda::commands
