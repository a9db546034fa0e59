// JSON-RPC 2.0 pieces of the MCP server: error codes, error objects and the message lines.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vorda::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// Protocol messages keep their members in the order they are written.
using ordered_json = nlohmann::ordered_json;

struct RpcError {
  int code = kInternalError;
  std::string message;
};

// The answer of one request: its "result" or its error.
using RpcAnswer = std::variant<ordered_json, RpcError>;

// One decoded line of the client.
struct IncomingMessage {
  enum class Kind { Request, Notification, Response, Invalid };
  Kind kind = Kind::Invalid;
  ordered_json id;  // the request id (string or number); null when unknown
  std::string method;
  nlohmann::json params;  // null when absent
  std::string problem;    // why the message is Invalid
};

// Decodes one line. A line that is not JSON gives the parse error's text; a JSON value
// that is not a JSON-RPC 2.0 message gives Kind::Invalid.
std::variant<IncomingMessage, RpcError> decode_message(std::string_view line);
namespace detail {
// The line read whole into a value first, then into its message: what decode_message gives,
// which reads the usual message directly (for the tests that compare the two).
std::variant<IncomingMessage, RpcError> decode_message_as_value(std::string_view line);
}  // namespace detail
// The same for a line that is dropped afterwards: a long line's bytes are handed back to the
// system as its strings are read, so that the line and what it says are not held whole at
// once (the line reads as zeros in those parts afterwards).
std::variant<IncomingMessage, RpcError> decode_message_consuming(std::string& line);

// The compact one-line forms of an answer and of an error answer (no line break).
std::string encode_result(const ordered_json& id, ordered_json result);
std::string encode_error(const ordered_json& id, RpcError error);

// A tool's text from this size on is written out as it is escaped (AnswerLine, encode_text_result).
inline constexpr std::size_t kStreamedTextBytes = 64 * 1024;

// An answer line in three parts: `head`, then `text` as the inside of a JSON string (escaped
// as it is written: json::write_string_body), then `tail`. Only the long text of a tool's
// answer (encode_text_result) goes to `text`; every other answer is `head` alone.
struct AnswerLine {
  std::string head;
  std::string text;
  std::string tail;
};

// The line of encode_result or encode_error, byte for byte, as an AnswerLine.
AnswerLine encode_answer(const ordered_json& id, RpcAnswer answer);

// The line of a result that is one text set in fixed JSON: `result_head`, the text as a JSON
// string, then `result_tail` (the line encode_answer gives for that value, byte for byte), written
// without making the value; a long text goes to `text`, to be escaped as it is written.
AnswerLine encode_text_result(const ordered_json& id, std::string_view result_head, std::string text,
                              std::string_view result_tail);

}  // namespace vorda::mcp
