// The text form of a tool answer: pretty JSON with two-space indentation.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vorda::mcp {

// Objects are written with their keys in ascending byte order (the order nlohmann::json
// keeps), texts unescaped except for the quote, the backslash and control characters,
// whole floats with ".0", non-finite floats as null, invalid UTF-8 replaced; no final
// line break.
std::string render_tool_json(const nlohmann::json& value);

}  // namespace vorda::mcp
