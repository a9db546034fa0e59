#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable search_commands() { return {}; }

}  // namespace vorda::commands
