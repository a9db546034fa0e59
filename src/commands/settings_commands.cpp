#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable settings_commands() { return {}; }

}  // namespace vorda::commands
