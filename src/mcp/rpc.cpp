#include "mcp/rpc.h"

#include "json/record.h"

namespace vorda::mcp {
namespace {

std::string dump_line(const ordered_json& j) {
  return vorda::json::dump(j);
}

}  // namespace

std::variant<IncomingMessage, RpcError> decode_message(std::string_view line) {
  // The strict reader bounds the nesting, so no line can exhaust the stack later.
  auto parsed = vorda::json::parse(line);
  if (!parsed.ok()) return RpcError{kParseError, "Parse error: " + parsed.error()};
  nlohmann::json j = std::move(parsed.value());

  IncomingMessage m;
  if (!j.is_object()) {
    m.problem = j.is_array() ? "batches are not supported" : "a message must be a JSON object";
    return m;
  }
  auto id_it = j.find("id");
  bool has_id = id_it != j.end();
  if (has_id && (id_it->is_string() || id_it->is_number_integer())) m.id = ordered_json(*id_it);
  auto version = j.find("jsonrpc");
  if (version == j.end() || !version->is_string() || *version != "2.0") {
    m.problem = "\"jsonrpc\" must be \"2.0\"";
    return m;
  }
  auto method = j.find("method");
  if (method == j.end()) {
    if (has_id && (j.contains("result") || j.contains("error"))) {
      m.kind = IncomingMessage::Kind::Response;
      return m;
    }
    m.problem = "the message has no \"method\"";
    return m;
  }
  if (!method->is_string()) {
    m.problem = "\"method\" must be a string";
    return m;
  }
  m.method = method->get<std::string>();
  if (auto p = j.find("params"); p != j.end()) m.params = std::move(*p);
  if (!has_id) {
    m.kind = IncomingMessage::Kind::Notification;
    return m;
  }
  if (!id_it->is_string() && !id_it->is_number_integer()) {
    m.problem = "\"id\" must be a string or an integer";
    return m;
  }
  m.kind = IncomingMessage::Kind::Request;
  return m;
}

std::string encode_result(const ordered_json& id, ordered_json result) {
  ordered_json j = ordered_json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["result"] = std::move(result);
  return dump_line(j);
}

std::string encode_error(const ordered_json& id, RpcError error) {
  ordered_json e = ordered_json::object();
  e["code"] = error.code;
  e["message"] = std::move(error.message);  // a message can quote a long value: moved, not copied
  ordered_json j = ordered_json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["error"] = std::move(e);
  return dump_line(j);
}

}  // namespace vorda::mcp
