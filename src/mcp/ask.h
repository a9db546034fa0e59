// Where vorda_ask sends its question: the local chat server that the desktop application
// starts. The tool never starts or warms it; it calls it once per question.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::mcp {

struct ChatEndpoint {
  std::string host = "127.0.0.1";
  int port = 8791;
  std::chrono::milliseconds timeout{120000};  // for the whole request
  std::size_t max_answer_bytes = 4u << 20;    // a longer answer fails the request
  std::optional<std::string> api_key;         // sent as a bearer token when set
  // When set: nothing is sent unless the port's listener is this user's llama-server from
  // this folder (vorda's bin).
  std::filesystem::path server_bin;
};

// The endpoint vorda_ask uses (process-wide; tests point it at a loopback peer).
ChatEndpoint chat_endpoint();
void set_chat_endpoint(ChatEndpoint endpoint);

// The text with every chat-turn marker ("<|im_start|>", "<|im_end|>", "<|endoftext|>")
// taken out, also those that taking one out would join together.
std::string strip_chat_markers(std::string_view text);

}  // namespace vorda::mcp
