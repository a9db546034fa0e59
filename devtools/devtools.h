// vorda-dev: the developer and test harness. Each subcommand lives in a file of its own
// in this folder and registers itself with a `Registration` at namespace scope, named after
// the subcommand (the folder's files are compiled together, so names must not repeat):
//
//   static vorda::dev::Registration json_read_registration{"json-read", "json-read READER", run_json_read};
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vorda::dev {

using Args = std::span<char* const>;  // the subcommand's own arguments (after its name)
using Run = int (*)(Args args);

struct Registration {
  Registration(const char* name, const char* usage, Run run);
};

// Reads all of standard input.
std::string read_stdin();

// Takes "--machine FILE" out of the arguments and installs that profile (JSON: nvidiaGb,
// amdGb, totalRamGb, availableRamGb, freeDiskGb, cpuThreads) in place of the machine probe;
// false, with a line on standard error, when FILE is missing, unreadable or not a profile.
bool take_machine_option(std::vector<std::string>& args);

// Takes "--embed-port N" and "--chat-port N" out of the arguments: the local model servers
// listen there instead of their usual ports (tests run in parallel). False on a bad number.
bool take_port_options(std::vector<std::string>& args);

}  // namespace vorda::dev
