// The dictation commands run through the real dispatcher against a fresh database file.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/dispatch.h"
#include "commands/command_app.h"
#include "runtime/state.h"
#include "store/settings.h"
#include "store/store_fixture.h"
#include "util/events.h"

namespace vorda::testing {

class CommandTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    events = std::make_shared<RecordingEventSink>();
    app = app_over(db, events);
  }

  commands::Answer invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return app::invoke_command(app, name, args.dump());
  }
  // The answer's JSON, failing the test when the command failed.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    commands::Answer a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
  }
  // The failure text, failing the test when the command succeeded.
  std::string fails(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    commands::Answer a = invoke(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }

  // The stored value, or "<none>" when the key has no row.
  std::string setting(const std::string& key) {
    auto v = store::get_setting(*db, key);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() && v->has_value() ? **v : "<none>";
  }

  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<runtime::App> app;
};

}  // namespace vorda::testing
