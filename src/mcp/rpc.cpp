#include "mcp/rpc.h"

#include <optional>

#include "json/record.h"
#include "json/text_reader.h"
#include "json/writer.h"
#include "platform/allocator.h"

namespace vorda::mcp {
namespace {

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

// The usual request or notification, read straight into its message: one object of
// "jsonrpc": "2.0", "method" (a text), "id" (a text or an integer; none in a notification)
// and "params", in any order. Its members no longer make a value of their own first, which had
// been most of the time of reading a short request. Anything else (another member, a member of
// another kind, a line that is not JSON) gives nothing, and the whole reading below has its
// say: the same message or the same error. A repeated member counts once, the later, as there.
std::optional<IncomingMessage> usual_message(std::string_view line) {
  vorda::json::TextReader r(line);
  if (r.peek_ws() != '{' || !r.open()) return std::nullopt;
  IncomingMessage m;
  std::string key, version;
  bool first = true, has_id = false, has_method = false;
  for (;;) {
    const int more = r.next_key(first, key);
    if (more < 0) return std::nullopt;
    if (more == 0) break;
    if (!r.read_colon()) return std::nullopt;
    if (key == "jsonrpc") {
      if (r.peek_ws() != '"' || !r.read_string(version)) return std::nullopt;
    } else if (key == "method") {
      if (r.peek_ws() != '"' || !r.read_string(m.method)) return std::nullopt;
      has_method = true;
    } else if (key == "id") {
      nlohmann::json id;
      if (!r.read_value(id) || !(id.is_string() || id.is_number_integer())) return std::nullopt;
      m.id = ordered_json(std::move(id));
      has_id = true;
    } else if (key == "params") {
      m.params = nullptr;
      if (!r.read_value(m.params)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!r.end_object() || !r.end_text() || version != "2.0" || !has_method) return std::nullopt;
  m.kind = has_id ? IncomingMessage::Kind::Request : IncomingMessage::Kind::Notification;
  return m;
}

}  // namespace

namespace detail {
std::variant<IncomingMessage, RpcError> decode_message_as_value(std::string_view line) {
  // The strict reader bounds the nesting, so no line can exhaust the stack later.
  return message_of(vorda::json::parse(line));
}
}  // namespace detail

std::variant<IncomingMessage, RpcError> decode_message(std::string_view line) {
  if (auto m = usual_message(line)) return std::move(*m);
  return detail::decode_message_as_value(line);
}

std::variant<IncomingMessage, RpcError> decode_message_consuming(std::string& line) {
  constexpr std::size_t kStep = 1u << 20;
  if (line.size() < 2 * kStep) return decode_message(line);
  const char* start = line.data();
  return message_of(vorda::json::parse(
      line, [start](std::size_t read) { platform::release_pages(start, read); }, kStep));
}

namespace {

// `{"jsonrpc":"2.0","id":ID,"<member>":` with room for what follows: the envelope written as
// text around the value, as the object {"jsonrpc", "id", member} would be, without building
// that object (a copy of the id, a move of the value) or growing the line as it is written.
std::string envelope_start(const ordered_json& id, std::string_view member, std::size_t room) {
  std::string out;
  out.reserve(room + 64);
  out += R"({"jsonrpc":"2.0","id":)";
  vorda::json::write_value(out, id);
  out += ",\"";
  out += member;
  out += "\":";
  return out;
}

}  // namespace

std::string encode_result(const ordered_json& id, ordered_json result) {
  std::string out = envelope_start(id, "result", 0);
  vorda::json::write_value(out, result);
  out += '}';
  return out;
}

std::string encode_error(const ordered_json& id, RpcError error) {
  std::string out = envelope_start(id, "error", error.message.size() + error.message.size() / 8 + 32);
  out += R"({"code":)";
  vorda::json::write_int(out, error.code);
  out += R"(,"message":)";
  vorda::json::write_string(out, error.message);
  out += "}}";
  return out;
}

AnswerLine encode_answer(const ordered_json& id, RpcAnswer answer) {
  if (auto* e = std::get_if<RpcError>(&answer)) return AnswerLine{encode_error(id, std::move(*e)), {}, {}};
  return AnswerLine{encode_result(id, std::get<ordered_json>(std::move(answer))), {}, {}};
}

AnswerLine encode_text_result(const ordered_json& id, std::string_view result_head, std::string text,
                              std::string_view result_tail) {
  AnswerLine out;
  if (text.size() >= kStreamedTextBytes) {
    out.head = envelope_start(id, "result", result_head.size() + 1);
    out.head += result_head;
    out.head += '"';
    out.text = std::move(text);
    out.tail.reserve(result_tail.size() + 2);
    out.tail += '"';
    out.tail += result_tail;
    out.tail += '}';
    return out;
  }
  out.head = envelope_start(id, "result", result_head.size() + text.size() + text.size() / 8 + result_tail.size() + 8);
  out.head += result_head;
  vorda::json::write_string(out.head, text);
  out.head += result_tail;
  out.head += '}';
  return out;
}

}  // namespace vorda::mcp
