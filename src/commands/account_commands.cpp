#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable account_commands() { return {}; }

}  // namespace vorda::commands
