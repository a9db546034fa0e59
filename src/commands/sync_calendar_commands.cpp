#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable sync_calendar_commands() { return {}; }

}  // namespace vorda::commands
