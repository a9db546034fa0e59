// A raw TCP client on the loopback address, for tests that play a browser against a listener.
#pragma once

#include <optional>
#include <string>

namespace vorda::testing {

// Connects to 127.0.0.1:`port`, sends `request` as it is, ends its own side (a browser that
// sends nothing more) and answers everything the listener wrote back until it closed; none
// when the connection is refused.
std::optional<std::string> exchange_on_loopback(int port, const std::string& request);

}  // namespace vorda::testing
