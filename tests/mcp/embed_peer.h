// A loopback peer speaking the local embedding server's "/v1/embeddings", for tools that
// embed through `mcp::set_embed_endpoint`; and an endpoint where nothing listens.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/embed.h"
#include "support/http_peer.h"
#include "support/test_ports.h"

namespace vorda::mcp::testing {

class LoopbackEmbedder {
 public:
  // Answers every request with `vector` (768 floats unless a test wants otherwise).
  explicit LoopbackEmbedder(std::vector<float> vector) : vector_(std::move(vector)) {
    peer_.server().Post("/v1/embeddings", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(nlohmann::json::parse(req.body, nullptr, false));
      }
      nlohmann::json emb = vector_;
      res.set_content(nlohmann::json{{"data", {{{"embedding", emb}}}}}.dump(), "application/json");
    });
    peer_.start();
  }
  EmbedEndpoint endpoint() const {
    EmbedEndpoint e;
    e.port = peer_.port();
    e.timeout = std::chrono::milliseconds(5000);
    return e;
  }
  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  std::vector<float> vector_;
  std::mutex mu_;
  std::vector<nlohmann::json> bodies_;
  vorda::testing::HttpPeer peer_;  // last: it stops serving before the members its handler uses go
};

// A loopback port where nothing listens: a connection there is refused at once.
inline EmbedEndpoint stopped_embedder() {
  EmbedEndpoint e;
  e.port = vorda::testing::reserved_port();
  e.timeout = std::chrono::milliseconds(2000);
  return e;
}

// A unit vector along axis `i` plus `tilt` along axis `j`, 768 long.
inline std::vector<float> axis_vector(std::size_t i, float tilt = 0.0f, std::size_t j = 1) {
  std::vector<float> v(kEmbeddingDims, 0.0f);
  v[i] = 1.0f;
  v[j] += tilt;
  return v;
}

}  // namespace vorda::mcp::testing
