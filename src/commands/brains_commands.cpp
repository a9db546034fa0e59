#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable brains_commands() { return {}; }

}  // namespace vorda::commands
