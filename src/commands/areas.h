// The command tables of the page, one per area. Each area's entries live in its own
// file (src/commands/<area>_commands.cpp); the program's table is their union, sorted
// by name once (app/command_table.cpp).
#pragma once

#include <vector>

#include "app/dispatch.h"

namespace vorda::commands {

app::CommandTable search_commands();
app::CommandTable brains_commands();
app::CommandTable work_orders_commands();
app::CommandTable export_commands();
app::CommandTable tasks_commands();
app::CommandTable recording_commands();
app::CommandTable settings_commands();
app::CommandTable notes_commands();
app::CommandTable dictation_desktop_commands();
app::CommandTable dictation_polish_commands();
app::CommandTable dictation_commands();
app::CommandTable sync_calendar_commands();
app::CommandTable phone_commands();
app::CommandTable account_commands();

// Every area's table, in the order above.
std::vector<app::CommandTable> all_areas();

}  // namespace vorda::commands
