#include "mcp/render.h"

namespace vorda::mcp {

std::string render_tool_json(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vorda::mcp
