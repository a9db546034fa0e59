// Whether a request of this process may go to the model server on a loopback port: the
// port-ownership check (engines::port_held_by_server_in) made once per server start instead
// of before every request. A listener found to be vorda's server from the folder is
// remembered while its process runs the same program (one look at its /proc entry) and until
// a request to it fails; then the next request checks again. While nothing listens on the
// port, no check runs at all (a connection attempt is refused at once, and the request would
// fail the same way).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vorda::mcp {

// False when another program holds the port, true otherwise (also when nothing listens:
// the request then fails on its own). `host` is where the request goes.
bool port_clear_for_request(std::string_view host, std::uint16_t port, const std::filesystem::path& server_folder);

// A request to the port failed: its listener is checked again before the next request.
void port_request_failed(std::uint16_t port);

}  // namespace vorda::mcp
