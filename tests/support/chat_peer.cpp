/*
 * Answers chat requests from a list of scripted replies and records what was asked. The
 * constructor registers the handler and then starts the server; script() may be called again later
 * to change the answers. The handler runs on the server's threads, so it and the test's calls
 * reach the replies and recorded requests under mu_.
 */
#include "support/chat_peer.h"

#include "engines/engine_choice.h"

namespace vorda::testing {

ChatPeer::ChatPeer() {
  peer_.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, a malformed body becomes a discarded value; it is still recorded and
    // gets the unstreamed answer.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    Reply reply;
    {
      std::lock_guard lock(mu_);
      // Taken before the push, so the first request after script() gets index 0. If 3 requests
      // came before a script of two replies, the 4th gets reply 0, and the 5th and later ones get
      // reply 1. Without a script the default Reply gives status 200 and empty text.
      const std::size_t n = requests_.size() - scripted_at_;
      requests_.push_back(body);
      if (!replies_.empty()) reply = replies_[std::min(n, replies_.size() - 1)];
    }
    if (reply.status != 200) {
      res.status = reply.status;
      res.set_content(reply.error_body, "application/json");
      return;
    }
    const bool stream = body.is_object() && body.value("stream", false);
    if (!stream) {
      std::string all;
      for (const auto& p : reply.pieces) all += p;
      nlohmann::json answer = {{"choices", {{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", all}}},
                                             {"finish_reason", "stop"}}}}};
      res.set_content(answer.dump(), "application/json");
      return;
    }
    std::vector<std::string> events;
    for (const auto& p : reply.pieces) {
      nlohmann::json delta = {{"choices", {{{"index", 0}, {"delta", {{"content", p}}}}}}};
      events.push_back("data: " + delta.dump() + "\n\n");
    }
    events.push_back("data: [DONE]\n\n");
    // The events are captured by value because the provider runs after this handler has returned.
    res.set_chunked_content_provider("text/event-stream", [events](std::size_t, httplib::DataSink& sink) {
      for (const auto& e : events) {
        if (!sink.write(e.data(), e.size())) return false;
      }
      sink.done();
      return true;
    });
  });
  peer_.start();
}

void ChatPeer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mu_);
  replies_ = std::move(replies);
  // Earlier requests stay recorded, so indexes into requests() keep counting from the first one.
  scripted_at_ = requests_.size();
}

std::vector<nlohmann::json> ChatPeer::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string ChatPeer::system_turn(std::size_t i) {
  auto all = requests();
  // An index past the end, or a body that did not parse, gives "" too.
  if (i >= all.size() || !all[i].contains("messages")) return "";
  for (const auto& m : all[i]["messages"]) {
    if (m.value("role", "") == "system") return m.value("content", "");
  }
  return "";
}

void ChatPeer::use_for_every_job(const std::string& model) {
  engines::reset_engine_state();
  engines::set_think_jobs(engines::default_think_jobs());
  engines::apply_engine_settings({"cloud", base_url(), "sk-test", model});
}

}  // namespace vorda::testing
