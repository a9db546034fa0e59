#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable phone_commands() { return {}; }

}  // namespace vorda::commands
