// The command tables of the page, one per area. Each area's entries live in its own
// file (src/commands/<area>_commands.cpp); the program's table is their union, sorted
// by name once (app/command_table.cpp).
#pragma once

#include <memory>
#include <vector>

#include "commands/call.h"
#include "util/log.h"

namespace vorda::commands {

// The commands' log ("commands").
inline std::shared_ptr<spdlog::logger> commands_log() { return log::get("commands"); }

CommandTable search_commands();
CommandTable brains_commands();
CommandTable work_orders_commands();
CommandTable export_commands();
CommandTable tasks_commands();
CommandTable recording_commands();
CommandTable settings_commands();
CommandTable notes_commands();
CommandTable dictation_desktop_commands();
CommandTable dictation_polish_commands();
CommandTable dictation_commands();
CommandTable sync_calendar_commands();
CommandTable phone_commands();
CommandTable account_commands();

// Every area's table, in the order above.
std::vector<CommandTable> all_areas();

}  // namespace vorda::commands
