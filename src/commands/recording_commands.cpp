#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable recording_commands() { return {}; }

}  // namespace vorda::commands
