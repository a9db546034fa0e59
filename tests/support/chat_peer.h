// A loopback OpenAI-style chat endpoint for tests of the organizer's model calls: it answers
// POST {base}/chat/completions with scripted replies, streamed as server-sent events
// (`data: {"choices":[{"delta":{"content":PIECE}}]}` per piece, then `data: [DONE]`) when the
// request asks for a stream, else as one JSON completion; and it keeps every request body.
//
//   vorda::testing::ChatPeer peer;
//   peer.script({ChatPeer::answer({"{\"title\":", "\"A\"}"})});
//   peer.use_for_every_job();   // the engine choice now points at the peer
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_peer.h"

namespace vorda::testing {

class ChatPeer {
 public:
  struct Reply {
    std::vector<std::string> pieces;  // the answer, piece by piece
    int status = 200;                 // other than 200: this status with `error_body`
    std::string error_body;
  };
  // An answer in these pieces; a refusal with this status and body.
  static Reply answer(std::vector<std::string> pieces) { return Reply{std::move(pieces), 200, ""}; }
  static Reply failure(int status, std::string body) { return Reply{{}, status, std::move(body)}; }

  ChatPeer();
  // One reply per request from now on, in order; the last one answers every request after it.
  void script(std::vector<Reply> replies);
  // The JSON bodies of the requests so far.
  std::vector<nlohmann::json> requests();
  // The system turn's text of request i ("" when it has none).
  std::string system_turn(std::size_t i);
  // "http://127.0.0.1:{port}/v1".
  std::string base_url() const { return peer_.url("/v1"); }
  // Resets the engine state and makes this peer the OpenAI-style endpoint every job uses.
  void use_for_every_job(const std::string& model = "gpt-4o");

 private:
  HttpPeer peer_;
  std::mutex mu_;
  std::vector<Reply> replies_;
  std::size_t scripted_at_ = 0;  // requests received before the script was set
  std::vector<nlohmann::json> requests_;
};

}  // namespace vorda::testing
