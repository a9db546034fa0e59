// How the server answers each request after the initialization handshake.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>
#include <variant>

#include "mcp/router.h"
#include "mcp/rpc.h"

namespace vorda::mcp {

// The "result" or JSON-RPC error of one request (method + params) after the handshake.
RpcAnswer dispatch_mcp_request(const ToolRouter& router, std::string_view method, const nlohmann::json& params);

// The same as the server writes it: a tool's answer is kept as it came, its result object to be
// written around its text (encode_served_answer) rather than made first.
using ServedAnswer = std::variant<ordered_json, RpcError, ToolAnswer>;
ServedAnswer serve_mcp_request(const ToolRouter& router, std::string_view method, const nlohmann::json& params);
// The answer line of a served answer: encode_answer's line of its result or error, byte for byte.
AnswerLine encode_served_answer(const ordered_json& id, ServedAnswer answer);

}  // namespace vorda::mcp
