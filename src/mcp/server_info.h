// What the server tells its client in the initialization handshake.
#pragma once

#include <string_view>

#include "mcp/rpc.h"

namespace vorda::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-03-26";

inline constexpr std::string_view kServerName = "vorda";

// The instructions text of the handshake (795 bytes).
extern const std::string_view kInstructions;

// For a requested version of the date form YYYY-MM-DD, the smaller (byte order) of it and
// the latest one served; for any other text, the latest one served.
std::string_view choose_protocol_version(std::string_view requested);

// The initialize answer with protocolVersion "2025-03-26":
// {"protocolVersion", "capabilities": {"tools": {}}, "serverInfo": {"name", "version"}, "instructions"}.
ordered_json server_info();

}  // namespace vorda::mcp
