#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable dictation_polish_commands() { return {}; }

}  // namespace vorda::commands
