// The MCP process's embedding client: it only calls a local embedding server that already
// listens (the desktop application starts it) and never retries; callers carry on without
// a vector when it fails.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::mcp {

inline constexpr std::size_t kEmbeddingDims = 768;
inline constexpr std::size_t kDocumentPrefixChars = 1600;

struct EmbedEndpoint {
  std::string host = "127.0.0.1";
  int port = 8792;
  std::chrono::milliseconds timeout{20000};  // for the whole request
  std::optional<std::string> api_key;         // sent as a bearer token when set
  // When set: nothing is sent unless the port's listener is this user's llama-server from
  // this folder (vorda's bin); otherwise "llama-server port {} is taken by another program".
  std::filesystem::path server_bin;
};

// The endpoint the MCP tools use (process-wide; tests point it at a loopback peer).
EmbedEndpoint embed_endpoint();
void set_embed_endpoint(EmbedEndpoint endpoint);

// The 768 floats of `text`, or "embed server unreachable: {}", the answer's JSON reading
// error, "embed server returned no embedding" or "unexpected embedding dim {}". A failure is
// logged once while it lasts (folded as log::RepeatedWarning folds), and the state closed when
// a vector comes again.
Result<std::vector<float>> mcp_embed_text(const std::string& text);
Result<std::vector<float>> mcp_embed_text(const EmbedEndpoint& endpoint, const std::string& text);

// "search_document: " and the text's first 1600 characters, embedded.
Result<std::vector<float>> mcp_embed_document(const std::string& text);

// Each number becomes the nearest 32-bit float, anything else 0.0.
std::vector<float> json_array_to_f32(const nlohmann::json& values);

}  // namespace vorda::mcp
