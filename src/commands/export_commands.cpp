#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable export_commands() { return {}; }

}  // namespace vorda::commands
