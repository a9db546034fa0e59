#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable dictation_desktop_commands() { return {}; }

}  // namespace vorda::commands
