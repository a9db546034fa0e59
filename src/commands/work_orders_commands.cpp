#include "commands/areas.h"

namespace vorda::commands {

app::CommandTable work_orders_commands() { return {}; }

}  // namespace vorda::commands
