// The task commands run through the program's real dispatcher against a real database
// file: the App holds the shared state with the store and records every event sent to
// the page. The database lies where the data folder of APPDATA = `dir` keeps it, so
// `vorda-dev invoke` run as a child process works on the same file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "commands/command_app.h"
#include "platform/process.h"
#include "records/action_item.h"
#include "runtime/state.h"
#include "store/db.h"
#include "support/db_queries.h"
#include "support/dev_tool.h"
#include "support/test_env.h"
#include "util/events.h"

namespace vorda::testing::taskcmds {

using records::ActionItem;

inline ActionItem task(std::string text, bool done = false, std::string status = "", std::string kind = "") {
  ActionItem a;
  a.text = std::move(text);
  a.done = done;
  a.status = std::move(status);
  a.kind = std::move(kind);
  return a;
}

class TaskCommandsTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    dir = fresh_dir("cmds");
    std::filesystem::create_directories(dir / "app.vorda");
    auto r = store::open_db(dir / "app.vorda" / "vorda.db");
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
    events = std::make_shared<RecordingEventSink>();
    app = app_over(db, events);
  }

  // Runs one command through the program's command table.
  commands::Answer invoke(const std::string& name, const std::string& args_json) {
    return app::invoke_command(app, name, args_json);
  }
  // The error text of a command that must fail.
  std::string failure(const std::string& name, const std::string& args_json) {
    auto a = invoke(name, args_json);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }
  // The JSON text of a command that must succeed.
  std::string success(const std::string& name, const std::string& args_json) {
    auto a = invoke(name, args_json);
    EXPECT_TRUE(a.ok) << name << " failed: " << a.error;
    return a.json;
  }
  std::size_t notes_updated() const { return events->count("notes-updated"); }
  // Every event so far was "notes-updated" with true, and there were `n` of them.
  void expect_notes_updated(std::size_t n) {
    auto all = events->events();
    EXPECT_EQ(all.size(), n);
    for (const auto& e : all) {
      EXPECT_EQ(e.name, "notes-updated");
      EXPECT_EQ(e.payload, nlohmann::json(true));
    }
  }


  // A ready note holding `items`.
  void add_note(const std::string& id, const std::vector<ActionItem>& items, const std::string& title = "Note",
                const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    add_note_json(id, records::action_items_to_json(items), title, created_at);
  }
  void add_note_json(const std::string& id, const std::string& items_json, const std::string& title = "Note",
                     const std::string& created_at = "2026-01-01T00:00:00+00:00") {
    sql("INSERT INTO notes (id, title, created_at, status, action_items_json) VALUES (?1, ?2, ?3, 'ready', ?4)", id,
        title, created_at, items_json);
  }
  std::string stored_json(const std::string& id) {
    return text_of("SELECT action_items_json FROM notes WHERE id=?1", id);
  }
  std::vector<ActionItem> stored_items(const std::string& id) {
    auto items = records::parse_action_items_json(stored_json(id));
    EXPECT_TRUE(items.ok()) << items.error();
    return items.ok() ? items.value() : std::vector<ActionItem>{};
  }

  // `vorda-dev invoke NAME ARGS` as a child process on this test's data folder: its
  // standard output (answer line, then one line per event).
  std::string dev_invoke(const std::string& name, const std::string& args_json, int* exit_code) {
    platform::ProcessOptions o;
    o.lower_priority = false;
    o.env = {{"APPDATA", dir.string()}};
    auto r = run_dev_tool({"invoke", name, args_json}, o);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return {};
    *exit_code = r->exit_code;
    return r->out;
  }

  std::filesystem::path dir;
  std::shared_ptr<RecordingEventSink> events;
  std::shared_ptr<runtime::App> app;
};

}  // namespace vorda::testing::taskcmds
