// The dictation commands run through the real dispatcher against a fresh database file.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/dispatch.h"
#include "app/state.h"
#include "store/store_fixture.h"
#include "util/events.h"

namespace vorda::testing {

class CommandTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    events = std::make_shared<RecordingEventSink>();
    app = app::App::create(events);
    auto state = std::make_shared<app::AppState>();
    state->db = db;
    state->events = events;
    app->manage(state);
  }

  app::Answer invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return app::invoke_command(app, name, args.dump());
  }
  // The answer's JSON, failing the test when the command failed.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    app::Answer a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
  }
  // The failure text, failing the test when the command succeeded.
  std::string fails(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    app::Answer a = invoke(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }

  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<app::App> app;
};

}  // namespace vorda::testing
