// The tool router: tool name -> published definition and call handler, and the catalog
// of every tool the server knows (name, description, parameter record).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/params.h"
#include "mcp/rpc.h"
#include "util/result.h"

namespace vorda::mcp {

// One tool as "tools/list" publishes it: exactly "name", "description", "inputSchema".
struct ToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema;

  ordered_json to_json() const;
};

// What a tool body answers: a JSON value (rendered as pretty JSON), or a plain text sent
// unchanged. `failed` marks the {"error": ...} answers, which go out with "isError": true.
struct ToolAnswer {
  nlohmann::json value;
  std::optional<std::string> text;
  bool failed = false;

  static ToolAnswer json(nlohmann::json v) { return ToolAnswer{std::move(v), std::nullopt, false}; }
  static ToolAnswer plain_text(std::string t) { return ToolAnswer{nullptr, std::move(t), false}; }
  // {"error": message}, plus any further members the tool adds.
  static ToolAnswer error(std::string_view message, nlohmann::json extra = nlohmann::json::object());
};

// A tool body's outcome: its answer, or a JSON-RPC error (arguments that cannot be read).
using ToolOutcome = std::variant<ToolAnswer, RpcError>;
using ToolHandler = std::function<ToolOutcome(const nlohmann::json& arguments)>;

// The -32602 error of arguments that cannot be read into a parameter record.
RpcError params_error(const std::string& reader_message);

// The error answer of a text argument past the bounds of a query (util/input_bounds.h),
// looked at in place, `what` naming it in the message; none when it is within them, absent or
// not a text (the record's reader then has its say).
std::optional<ToolAnswer> over_query_bounds(const nlohmann::json& args, std::string_view key, std::string_view what);

// Reads the record with `reader` and runs `body` with it; a reading failure ends the call
// with the -32602 error before the body runs.
template <class Reader, class Body>
ToolHandler with_params(Reader reader, Body body) {
  return [reader, body](const nlohmann::json& args) -> ToolOutcome {
    auto params = reader(args);
    if (!params.ok()) return params_error(params.error());
    return ToolOutcome{body(params.value())};
  };
}

// The tool result object: {"content": [{"type": "text", "text": T}], "isError": b}.
ordered_json tool_result(ToolAnswer answer);
// The answer line of a request whose result is that object (encode_answer of it, byte for
// byte), written around the text without making the object.
AnswerLine encode_tool_answer(const ordered_json& id, ToolAnswer answer);

// The published input schema of a tool without arguments: {"properties": {}, "type": "object"}.
const nlohmann::json& empty_object_schema();

// One tool of the catalog: name, description and parameter record (none for the two tools
// without arguments).
struct CatalogEntry {
  std::string_view name;
  const RecordSpec* params;
  std::string_view description;
};

// Every tool of the server, in registration order (26 tools).
const std::vector<CatalogEntry>& tool_catalog();
const CatalogEntry* find_catalog_entry(std::string_view name);
// The definition that "tools/list" publishes for a catalog entry.
ToolDefinition definition_of(const CatalogEntry& entry);

class ToolRouter {
 public:
  void add(ToolDefinition definition, ToolHandler handler);

  // Names match exactly (byte for byte).
  const ToolDefinition* find(std::string_view name) const;
  // Every definition, sorted by name in ascending byte order.
  std::vector<const ToolDefinition*> list() const;
  // The tool result, or a JSON-RPC error ("tool not found", unreadable arguments).
  RpcAnswer call(std::string_view name, const nlohmann::json& arguments) const;
  // The same before it is made a result: the tool's answer, or the JSON-RPC error.
  ToolOutcome run(std::string_view name, const nlohmann::json& arguments) const;
  std::size_t size() const { return tools_.size(); }

 private:
  std::map<std::string, std::pair<ToolDefinition, ToolHandler>, std::less<>> tools_;
};

}  // namespace vorda::mcp
