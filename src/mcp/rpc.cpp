#include "mcp/rpc.h"

#include "json/record.h"
#include "platform/allocator.h"

namespace vorda::mcp {
namespace {

std::string dump_line(const ordered_json& j) {
  return vorda::json::dump(j);
}

// The message of a parsed line.
std::variant<IncomingMessage, RpcError> message_of(Result<nlohmann::json> parsed) {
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

}  // namespace

std::variant<IncomingMessage, RpcError> decode_message(std::string_view line) {
  // The strict reader bounds the nesting, so no line can exhaust the stack later.
  return message_of(vorda::json::parse(line));
}

std::variant<IncomingMessage, RpcError> decode_message_consuming(std::string& line) {
  constexpr std::size_t kStep = 1u << 20;
  if (line.size() < 2 * kStep) return decode_message(line);
  const char* start = line.data();
  return message_of(vorda::json::parse(
      line, [start](std::size_t read) { platform::release_pages(start, read); }, kStep));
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

AnswerLine encode_answer(const ordered_json& id, RpcAnswer answer) {
  if (auto* e = std::get_if<RpcError>(&answer)) return AnswerLine{encode_error(id, std::move(*e)), {}, {}};
  ordered_json& result = std::get<ordered_json>(answer);
  // A tool result: {"content": [{"type": "text", "text": T}], "isError": b}. A long T is taken
  // out and the line written around an empty one, which then ends in `"text":""}],"isError":b}}`.
  std::string* long_text = nullptr;
  if (auto content = result.is_object() ? result.find("content") : result.end();
      content != result.end() && content->is_array() && content->size() == 1 && (*content)[0].is_object()) {
    auto text = (*content)[0].find("text");
    if (text != (*content)[0].end() && text->is_string() && text->get_ref<const std::string&>().size() >= kStreamedTextBytes)
      long_text = &text->get_ref<std::string&>();
  }
  if (!long_text) return AnswerLine{encode_result(id, std::move(result)), {}, {}};
  AnswerLine out;
  out.text = std::move(*long_text);
  *long_text = std::string();
  std::string line = encode_result(id, std::move(result));
  constexpr std::string_view kEmptyText = "\"text\":\"\"";
  const std::size_t at = line.rfind(kEmptyText);
  const std::size_t split = at + kEmptyText.size() - 1;  // just past the opening quote
  out.tail = line.substr(split);
  line.resize(split);
  out.head = std::move(line);
  return out;
}

}  // namespace vorda::mcp
