// vorda-dev: the developer and test harness. Each subcommand lives in a file of its own
// in this folder and registers itself with a `Registration` at namespace scope, named after
// the subcommand (the folder's files are compiled together, so names must not repeat):
//
//   static vorda::dev::Registration json_read_registration{"json-read", "json-read READER", run_json_read};
#pragma once

#include <span>
#include <string>

namespace vorda::dev {

using Args = std::span<char* const>;  // the subcommand's own arguments (after its name)
using Run = int (*)(Args args);

struct Registration {
  Registration(const char* name, const char* usage, Run run);
};

// Reads all of standard input.
std::string read_stdin();

}  // namespace vorda::dev
