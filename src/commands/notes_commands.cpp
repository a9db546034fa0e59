#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable notes_commands() { return {}; }

}  // namespace vorda::commands
