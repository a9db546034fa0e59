#include "mcp/rpc.h"

namespace vorda::mcp {
namespace {

// Deepest nesting of arrays and objects in a JSON text, counted without parsing, so that
// a hostile line cannot make later recursive handling of the value run out of stack.
int nesting_depth(std::string_view s) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

std::string dump_line(const ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::variant<IncomingMessage, RpcError> decode_message(std::string_view line) {
  if (nesting_depth(line) > kMaxMessageDepth) return RpcError{kParseError, "Parse error: recursion limit exceeded"};
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return RpcError{kParseError, "Parse error: the line is not valid JSON"};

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

std::string encode_result(const ordered_json& id, const ordered_json& result) {
  ordered_json j = ordered_json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["result"] = result;
  return dump_line(j);
}

std::string encode_error(const ordered_json& id, const RpcError& error) {
  ordered_json j = ordered_json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["error"] = ordered_json{{"code", error.code}, {"message", error.message}};
  return dump_line(j);
}

}  // namespace vorda::mcp
