// A team sync service on loopback for tests, speaking the service's web protocol: teams
// are made and joined over /api/sync/team and /api/sync/join, codes minted over
// /api/sync/code; /api/sync/push stores what a token sends, in order of arrival, and
// /api/sync/pull answers what the other tokens pushed after the cursor, with the next
// cursor as `now`.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "support/http_peer.h"

namespace vorda::testing {

// Answers the sync protocol from memory so that tests can drive real stores against it. Handlers
// run on the server's side while the test reads the public members; each handler takes the mutex
// before touching them. Pushes are kept in one growing list, and a pull cursor is simply an index
// into it. Tests steer replies by setting the reply strings, the status or the pull override
// before making a request.
class SyncService {
 public:
  struct Pushed {
    std::string token;
    nlohmann::json body;
  };

  SyncService() {
    auto& s = peer.server();
    s.Post("/api/sync/push", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The body is parsed before anything is stored, so a body that is not JSON adds nothing, and
      // pushes and push_texts keep matching indexes.
      pushes.push_back({bearer(req), nlohmann::json::parse(req.body)});
      push_texts.push_back(req.body);
      res.set_content("{}", "application/json");
    });
    s.Get("/api/sync/pull", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // Recorded before the override is looked at, so overridden pulls show their cursor too.
      sinces.push_back(req.get_param_value("since"));
      if (!pull_override.empty()) {
        res.set_content(pull_override, "application/json");
        return;
      }
      const std::string since = req.get_param_value("since");
      // Without an override the cursor must be empty or a decimal number, since stoul throws on
      // other text.
      const std::size_t from = since.empty() ? 0 : std::stoul(since);
      nlohmann::json projects = nlohmann::json::array(), tasks = nlohmann::json::array();
      const std::string me = bearer(req);
      // With three pushes, the second from the caller, since "1" skips the first by index and the
      // second by token, returns the third, and gives "3" as `now`.
      for (std::size_t i = from; i < pushes.size(); ++i) {
        if (pushes[i].token == me) continue;
        // A push without this key yields null here, which iterates as empty.
        for (const auto& p : pushes[i].body["projects"]) projects.push_back(p);
        for (const auto& t : pushes[i].body["tasks"]) tasks.push_back(t);
      }
      res.set_content(nlohmann::json{{"projects", projects}, {"tasks", tasks}, {"now", std::to_string(pushes.size())}}.dump(),
                      "application/json");
    });
    s.Post("/api/sync/team", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      requests.push_back(req.path + " " + req.body);
      res.set_content(team_reply, "application/json");
    });
    s.Post("/api/sync/join", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      requests.push_back(req.path + " " + req.body);
      res.set_content(join_reply, "application/json");
    });
    s.Post("/api/sync/code", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      requests.push_back(req.path + " " + bearer(req) + " " + req.body);
      res.status = code_status;
      res.set_content(code_reply, "application/json");
    });
    // Started last, once the routes are in place.
    peer.start();
  }

  static std::string bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    // rfind at position 0 is a prefix test; 7 is the length of "Bearer ". Another scheme or no
    // header gives "".
    return h.rfind("Bearer ", 0) == 0 ? h.substr(7) : "";
  }

  std::string base() const { return peer.url(""); }

  std::mutex mutex;
  std::vector<Pushed> pushes;
  std::vector<std::string> push_texts;
  std::vector<std::string> sinces;
  std::vector<std::string> requests;
  std::string pull_override;
  std::string team_reply = R"({"team_id":"harbor-lumen","token":"abcdef","join_code":"J1"})";
  std::string join_reply = R"({"team_id":"t1","token":"tok-join","name":"Crew"})";
  std::string code_reply = R"({"join_code":"C9"})";
  int code_status = 200;
  // Declared last so that it is destroyed first, before the mutex and lists its handlers use.
  HttpPeer peer;
};

}  // namespace vorda::testing
