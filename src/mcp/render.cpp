/*
 * Hands tool values to the shared pretty writer, unchanged.
 */
#include "mcp/render.h"

#include "json/writer.h"

namespace vorda::mcp {

std::string render_tool_json(const nlohmann::json& value) {
  return vorda::json::dump_pretty(value);
}

}  // namespace vorda::mcp
