// vorda-dev mcp-echo: serves the MCP protocol on standard input and output with every tool
// of the catalog, each answering with the parameter record it read from its arguments.
// Lets tests drive the protocol, the schemas and the argument reading without a database.
#include <cstdio>

#include "devtools/devtools.h"
#include "mcp/router.h"
#include "mcp/stdio_server.h"

namespace {

using nlohmann::json;
using namespace vorda::mcp;

json record_to_json(const RecordSpec& spec, const std::vector<FieldValue>& values) {
  json out = json::object();
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const FieldValue& v = values[i];
    json j = nullptr;
    if (v.text) j = *v.text;
    else if (v.flag) j = *v.flag;
    else if (v.list) j = *v.list;
    else if (v.unsigned_value) j = *v.unsigned_value;
    else if (v.signed_value) j = *v.signed_value;
    out[std::string(spec.fields[i].key)] = std::move(j);
  }
  return out;
}

int run_mcp_echo(vorda::dev::Args) {
  ToolRouter router;
  for (const CatalogEntry& entry : tool_catalog()) {
    const RecordSpec* spec = entry.params;
    std::string name(entry.name);
    router.add(definition_of(entry), [spec, name](const json& args) -> ToolOutcome {
      json echo = {{"tool", name}};
      if (spec) {
        auto values = read_record(*spec, args);
        if (!values.ok()) return params_error(values.error());
        echo["params"] = record_to_json(*spec, values.value());
      }
      return ToolAnswer::json(std::move(echo));
    });
  }
  auto served = serve_connection(router, ConnectionOptions{});
  if (!served.ok()) {
    std::fprintf(stderr, "fenlow mcp: server error: %s\n", served.error().c_str());
    return 1;
  }
  return 0;
}

const vorda::dev::Registration mcp_echo_registration{"mcp-echo", "mcp-echo   (MCP on stdio; every tool echoes its parameters)",
                                   run_mcp_echo};

}  // namespace
