// Loopback ports for the servers a test starts as child processes, which bind the port
// themselves, so the test must name it before anything listens there.
#pragma once

#include <cstdint>

namespace vorda::testing {

// A loopback port that nothing is bound to and that no other test process of this user
// holds. It lies outside the kernel's range for ports given out on request (bind to port 0,
// the local end of an outgoing connection), so no peer or client of a test running beside
// this one can take it meanwhile, and it stays this process's until the process ends (a lock
// file every test process checks), so two tests never start servers on the same port.
std::uint16_t reserved_port();

}  // namespace vorda::testing
