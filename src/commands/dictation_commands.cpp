#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable dictation_commands() { return {}; }

}  // namespace vorda::commands
