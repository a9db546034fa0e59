// The command dispatcher: every named command of the page arrives here. It finds the
// command by its exact name in the command table (command_table.cpp) and runs it, in the
// handler or on the asynchronous runtime as the entry says; a name that is not in the
// table is not handled and answers "Command {name} not found". What a command receives
// and answers (Call, Answer) and its table entry are commands/call.h's.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "runtime/state.h"

namespace vorda::app {

// The program's command table: every command that exists, in byte order of the names.
commands::CommandTable command_table();

// The entry of `name`, compared byte for byte over the whole name, or null.
const commands::CommandEntry* find_command(commands::CommandTable table, std::string_view name);

// Dispatches one call: false (and `reply` not called) when the name is not in the
// table; else true, and `reply` gets exactly one answer: before this returns for a
// command that runs in the handler, from the runtime's thread for one that runs there.
bool dispatch_command(commands::CommandTable table, commands::Call call, commands::Reply reply);

// The shell's handler of one call: dispatches it with the program's table and answers
// an unknown name with "Command {name} not found".
void handle_call(const std::shared_ptr<runtime::App>& app, std::string name, commands::Payload args,
                 commands::Reply reply);

// Runs one call to its answer and waits for it (also for commands on the runtime).
// `args_json` is the JSON text of the arguments; text that is not JSON fails the call.
commands::Answer invoke_command(const std::shared_ptr<runtime::App>& app, std::string_view name,
                                std::string_view args_json, commands::CommandTable table = command_table());

}  // namespace vorda::app
