// The dictation polish against the fake llama-server (a real child process on a port of the
// test's own, answering /completion as JSON or server-sent events with a canned reply and
// logging every prompt), with a keyboard layer that keeps what was typed and the commands
// through the real dispatcher against a fresh database.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "dictation/dictionary.h"
#include "dictation/typing.h"
#include "engines/fake_server_fixture.h"
#include "platform/key_input.h"
#include "runtime/state.h"
#include "store/db.h"
#include "util/text.h"

namespace vorda::testing {

// Keeps every typing it is asked for, as the focused application would receive it.
class KeptKeys : public platform::KeyInput {
 public:
  std::size_t send_unicode(std::u32string_view chars) override {
    std::lock_guard<std::mutex> g(mu);
    pieces.push_back(text::encode_utf8(chars));
    std::size_t events = 0;
    for (char32_t c : chars) events += platform::key_events_for(c);
    return events;
  }
  std::string field() {
    std::lock_guard<std::mutex> g(mu);
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
  std::vector<std::string> typed_pieces() {
    std::lock_guard<std::mutex> g(mu);
    return pieces;
  }

 private:
  std::mutex mu;
  std::vector<std::string> pieces;
};

class PolishTest : public FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    set_think_jobs(think_jobs_for_engine("local"));
    keys = std::make_shared<KeptKeys>();
    previous_keys = platform::replace_key_input(keys);
    dictation::drop_dictation_field();
    dictation::forget_last_dictation();
    dictation::init_dictionary(fresh_dir("dict") / "listening-dictionary.json");

    auto opened = store::open_db(fresh_dir("store") / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = *opened;
    app = runtime::App::create(nullptr);
    auto state = std::make_shared<runtime::AppState>();
    state->db = db;
    app->manage(state);
  }
  void TearDown() override {
    platform::replace_key_input(previous_keys);
    FakeServerTest::TearDown();
  }

  // Starts the chat server so the dictation calls find it warm.
  void warm() {
    control(json{{"loadMs", 0}});
    auto s = ensure_chat_server();
    ASSERT_TRUE(s.ok()) << s.error();
  }
  // The next replies, whole (JSON) and streamed in 2-byte pieces.
  void reply(const std::string& text) { write_file(bin_ / "fake-llama-reply.json", json{{"reply", text}}.dump()); }
  // The next streamed reply in exactly these pieces.
  void stream(const std::vector<std::string>& pieces) {
    std::string sse;
    for (const auto& p : pieces) sse += "data: " + json{{"content", p}, {"stop", false}}.dump() + "\n\n";
    sse += "data: " + json{{"content", ""}, {"stop", true}}.dump() + "\n\n";
    write_file(bin_ / "fake-llama-reply.json", json{{"sse", sse}}.dump());
  }
  // The prompts the server was sent, in order.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    for (const json& r : requests("/completion")) out.push_back(json::parse(r["body"].get<std::string>())["prompt"]);
    return out;
  }

  commands::Answer invoke(const std::string& name, const json& args) {
    return app::invoke_command(app, name, args.dump());
  }
  json ok(const std::string& name, const json& args) {
    commands::Answer a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.ok ? json::parse(a.json) : json();
  }

  std::shared_ptr<KeptKeys> keys;
  std::shared_ptr<platform::KeyInput> previous_keys;
  std::shared_ptr<store::Db> db;
  std::shared_ptr<runtime::App> app;
};

}  // namespace vorda::testing
