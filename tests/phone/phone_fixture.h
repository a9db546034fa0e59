// The phone companion against a real database and a phone mailbox on loopback that speaks
// the mailbox protocol: POST /api/desktop/register, GET /api/desktop/pull?wait=N (held up
// to N seconds, or the stand-in's own shorter hold, while nothing is queued) and POST
// /api/desktop/ack. The stand-in records every request.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "phone/mailbox_poll.h"
#include "phone/pocket.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/settings.h"
#include "support/db_queries.h"
#include "support/http_peer.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "util/base64.h"
#include "util/events.h"

namespace vorda::testing::phone {

class Mailbox {
 public:
  struct Seen {
    std::string method;
    std::string target;  // path and query
    std::string authorization;
    std::string body;
  };

  Mailbox() {
    auto& s = peer.server();
    s.Post("/api/desktop/register", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      std::lock_guard lock(mu);
      res.status = register_status;
      res.set_content(register_reply, "application/json");
    });
    s.Get("/api/desktop/pull", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      std::unique_lock lock(mu);
      ++pulls_open;
      // The high-water mark stays after the pulls have ended. The wait below releases mu, so a
      // second pull arriving meanwhile is counted too and raises the mark to 2.
      max_pulls_open = std::max(max_pulls_open, pulls_open);
      // The query must carry a numeric wait: std::stoi throws on anything it can't read as a
      // number.
      const auto wait = std::chrono::seconds(std::stoi(req.get_param_value("wait")));
      // The shorter limit wins: wait=1 with the default hold of 200 ms gives up after 200 ms. The
      // predicate is checked first, so a reply already queued goes out at once.
      cv.wait_for(lock, std::min<std::chrono::milliseconds>(wait, hold),
                  [&] { return !pull_replies.empty() || !held.empty(); });
      --pulls_open;
      // A scripted reply takes precedence over held clips. The clips stay in held here, so the
      // count rises with every pull until an acknowledgement names them.
      if (pull_replies.empty() && !held.empty()) {
        for (const auto& c : held) ++handed_by_id[c["id"].get<std::string>()];
        res.set_content(nlohmann::json{{"chunks", held}, {"phone_connected", false}, {"recording", false},
                                       {"pending", 0}}
                            .dump(),
                        "application/json");
        return;
      }
      if (pull_replies.empty()) {
        res.set_content(idle_reply, "application/json");
        return;
      }
      // This binds a copy of the pair, so status and body stay valid after pop_front destroys the
      // queued one.
      auto [status, body] = pull_replies.front();
      pull_replies.pop_front();
      res.status = status;
      res.set_content(body, "application/json");
    });
    s.Post("/api/desktop/ack", [this](const httplib::Request& req, httplib::Response& res) {
      note(req);
      // With exceptions off, malformed JSON yields a discarded value, which is no object: it
      // acknowledges nothing and is still answered with "{}".
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      std::lock_guard lock(mu);
      if (body.is_object() && body.contains("ids") && body["ids"].is_array()) {
        for (const auto& id : body["ids"]) {
          if (!id.is_string()) continue;
          // Counted before the lookup, so an id that is repeated, or that no held clip has, still
          // adds to the count.
          ++acked_by_id[id.get<std::string>()];
          std::erase_if(held, [&](const nlohmann::json& c) { return c["id"] == id; });
        }
      }
      res.set_content("{}", "application/json");
    });
    // Started last, once all routes are registered, so no request can arrive before its handler
    // exists.
    peer.start();
  }

  std::string base() const { return peer.url(""); }

  // Each queued reply serves one pull, in the order queued; a pull already waiting is woken to
  // take it.
  void queue_pull(std::string body, int status = 200) {
    std::lock_guard lock(mu);
    pull_replies.emplace_back(status, std::move(body));
    cv.notify_all();
  }

  // Holds a clip as the service does: handed over with every pull until it is acknowledged.
  void hold_clip(nlohmann::json clip) {
    std::lock_guard lock(mu);
    held.push_back(std::move(clip));
    cv.notify_all();
  }
  // How many pulls handed over the clip with this id, and how many acknowledgements named it.
  int handed(const std::string& id) {
    // operator[] adds a zero entry for an unknown id, so a clip never handed over reads as 0.
    std::lock_guard lock(mu);
    return handed_by_id[id];
  }
  int acked(const std::string& id) {
    std::lock_guard lock(mu);
    return acked_by_id[id];
  }

  // Returns a copy, so the caller can go through it without holding mu while the server keeps
  // recording.
  std::vector<Seen> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  // Matches by prefix because targets include the query: "/api/desktop/pull" finds
  // "/api/desktop/pull?wait=1".
  std::vector<Seen> requests_to(const std::string& path) {
    std::vector<Seen> out;
    for (auto& r : requests())
      if (r.target.rfind(path, 0) == 0) out.push_back(r);
    return out;
  }
  // Waits (up to kStateWait) until `path` has seen at least `n` requests.
  bool wait_for(const std::string& path, std::size_t n) {
    return wait_until([&] { return requests_to(path).size() >= n; }, kStateWait, std::chrono::milliseconds(10));
  }

  std::mutex mu;
  std::condition_variable cv;
  int register_status = 200;
  std::string register_reply =
      R"({"code":"K7Q2","desktop_token":"tok-1","phone_url":"https://phone.example/p/abc","expires_in":600,"phone_connected":false})";
  std::deque<std::pair<int, std::string>> pull_replies;
  std::string idle_reply = R"({"chunks":[],"phone_connected":false,"recording":false,"pending":0})";
  // Caps how long an idle pull is held, whatever wait asks for, to keep the tests short.
  std::chrono::milliseconds hold{200};
  int pulls_open = 0;
  int max_pulls_open = 0;
  std::vector<Seen> seen;
  std::vector<nlohmann::json> held;
  std::map<std::string, int> handed_by_id;
  std::map<std::string, int> acked_by_id;
  HttpPeer peer;  // last: stopped before the state its handlers use goes

 private:

  // Must be called without mu held. The query is rebuilt from the parsed parameters, so it shows
  // decoded values and not the raw text of the URL.
  void note(const httplib::Request& req) {
    std::string target = req.path;
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
    std::lock_guard lock(mu);
    seen.push_back({req.method, target + query, req.get_header_value("Authorization"), req.body});
  }
};

// `size` bytes that start like a WAV file.
inline std::string wav_bytes(std::size_t size) {
  std::string out = "RIFF";
  while (out.size() < size) out.push_back(static_cast<char>('a' + out.size() % 26));
  // Matters only for sizes below 4, where the tag alone is too long: size 2 gives "RI".
  out.resize(size);
  return out;
}

// The sequence number is the same for every clip, so tests tell clips apart by id.
inline nlohmann::json clip(const std::string& id, const std::string& b64, std::int64_t duration = 3) {
  return {{"id", id}, {"seq", 1}, {"duration_secs", duration}, {"wav_b64", b64}};
}

// Gives each test a fresh folder, database and app. The app's state shares the fixture's database
// and event sink, so a test can query what a command stored and list what it emitted.
class PhoneTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    dir = fresh_dir("phone");
    auto r = store::open_db(dir / "vorda.db");
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
    events = std::make_shared<RecordingEventSink>();
    app = runtime::App::create(events);
    auto state = std::make_shared<runtime::AppState>();
    state->db = db;
    state->events = events;
    app->manage(state);
    vorda::phone::clear_pocket_state();
  }
  void TearDown() override {
    // The poller is stopped before the state is cleared; a thread still running could write its
    // status into the next test's state.
    EXPECT_TRUE(vorda::phone::stop_pocket_poller(kStateWait));
    vorda::phone::clear_pocket_state();
  }

  // A failed ASSERT leaves only this helper, and the calling test goes on.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }
  std::string get(const std::string& key) {
    auto v = store::get_setting(*db, key);
    return v.ok() && v->has_value() ? **v : "<none>";
  }
  // Writes the pairing straight into the settings, so no register request reaches the mailbox. The
  // default token is the one register_reply hands out.
  void pair_with(const Mailbox& mailbox, const std::string& token = "tok-1") {
    set("pocket_base_url", mailbox.base());
    set("pocket_desktop_token", token);
  }

  commands::Answer invoke(const std::string& name, const std::string& args_json = "{}") {
    return app::invoke_command(app, name, args_json);
  }
  // EXPECT is used because ASSERT can't appear in a function that returns a value; after a failure
  // the caller still gets the JSON.
  std::string success(const std::string& name, const std::string& args_json = "{}") {
    auto a = invoke(name, args_json);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.error;
    return a.json;
  }
  std::string failure(const std::string& name, const std::string& args_json = "{}") {
    auto a = invoke(name, args_json);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : events->events()) out.push_back(e.name);
    return out;
  }

  std::filesystem::path dir;
  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<runtime::App> app;
};

}  // namespace vorda::testing::phone
