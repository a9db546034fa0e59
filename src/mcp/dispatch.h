// How the server answers each request after the initialization handshake.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "mcp/router.h"
#include "mcp/rpc.h"

namespace vorda::mcp {

// The "result" or JSON-RPC error of one request (method + params) after the handshake.
RpcAnswer dispatch_mcp_request(const ToolRouter& router, std::string_view method, const nlohmann::json& params);

}  // namespace vorda::mcp
