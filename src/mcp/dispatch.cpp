/*
 * Turns a method name and its params into an answer by comparing the name with a fixed list.
 * serve_mcp_request does this routing, and only tools/call looks at the params, which call_tool
 * checks before the router runs the tool. The resulting ServedAnswer then takes one of two paths:
 * encode_served_answer writes it to an answer line, while dispatch_mcp_request first makes a
 * tool's answer into a result object. No state is kept here between requests.
 */
#include "mcp/dispatch.h"

#include <exception>

#include "mcp/server_info.h"
#include "util/log.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

ordered_json list_tools(const ToolRouter& router) {
  ordered_json tools = ordered_json::array();
  for (const ToolDefinition* d : router.list()) tools.push_back(d->to_json());
  return ordered_json{{"tools", std::move(tools)}};
}

ServedAnswer call_tool(const ToolRouter& router, const json& params) {
  if (!params.is_object()) return RpcError{kInvalidParams, "invalid params: tools/call needs an object"};
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string())
    return RpcError{kInvalidParams, "invalid params: missing tool name"};
  // Refers into `params`, which outlives the call, so the name can still be logged in the catch
  // block.
  const std::string& name = name_it->get_ref<const std::string&>();

  // Absent arguments and an explicit null reach the tool alike, as a JSON null.
  static const json kNoArguments = nullptr;
  const json* arguments = &kNoArguments;  // read in place: arguments can be large
  if (auto a = params.find("arguments"); a != params.end()) {
    if (!a->is_null() && !a->is_object())
      return RpcError{kInvalidParams, "invalid params: \"arguments\" must be an object"};
    arguments = &*a;
  }
  // A null "task" counts as absent. Any other value ends the call before the tool runs: as invalid
  // params when the router finds the name, as an internal error when it does not.
  if (auto t = params.find("task"); t != params.end() && !t->is_null()) {
    if (router.find(name)) return RpcError{kInvalidParams, "Tool does not support task-based invocation"};
    return RpcError{kInternalError, "Task processing not implemented"};
  }
  try {
    ToolOutcome outcome = router.run(name, *arguments);
    if (auto* e = std::get_if<RpcError>(&outcome)) return std::move(*e);  // its message may quote a long value
    return std::get<ToolAnswer>(std::move(outcome));
  } catch (const std::exception& e) {
    // A tool body that throws is a fault of ours; the client gets an internal error and
    // the server goes on.
    log::get("mcp")->error("tool {} failed: {}", name, e.what());
    return RpcError{kInternalError, std::string("tool failed: ") + e.what()};
  }
}

}  // namespace

RpcAnswer dispatch_mcp_request(const ToolRouter& router, std::string_view method, const json& params) {
  ServedAnswer a = serve_mcp_request(router, method, params);
  if (auto* tool = std::get_if<ToolAnswer>(&a)) return tool_result(std::move(*tool));
  if (auto* e = std::get_if<RpcError>(&a)) return std::move(*e);
  return std::get<ordered_json>(std::move(a));
}

AnswerLine encode_served_answer(const ordered_json& id, ServedAnswer answer) {
  if (auto* tool = std::get_if<ToolAnswer>(&answer)) return encode_tool_answer(id, std::move(*tool));
  if (auto* e = std::get_if<RpcError>(&answer)) return encode_answer(id, std::move(*e));
  return encode_answer(id, std::get<ordered_json>(std::move(answer)));
}

ServedAnswer serve_mcp_request(const ToolRouter& router, std::string_view method, const json& params) {
  if (method == "ping") return ordered_json::object();
  if (method == "initialize") return server_info();
  if (method == "tools/list") return list_tools(router);
  if (method == "tools/call") return call_tool(router, params);
  if (method == "prompts/list") return ordered_json{{"prompts", ordered_json::array()}};
  if (method == "resources/list") return ordered_json{{"resources", ordered_json::array()}};
  if (method == "resources/templates/list") return ordered_json{{"resourceTemplates", ordered_json::array()}};
  if (method == "completion/complete")
    return ordered_json{{"completion", ordered_json{{"values", ordered_json::array()}}}};
  // The message is the bare method name, so a request for "foo/bar" gets "foo/bar" back.
  return RpcError{kMethodNotFound, std::string(method)};
}

}  // namespace vorda::mcp
