// The project commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/tasks_fixture.h"
#include "util/text.h"

namespace {

using vorda::testing::taskcmds::TaskCommandsTest;
using nlohmann::json;

class ProjectCommands : public TaskCommandsTest {
 protected:
  json add(json args) { return json::parse(success("add_project", args.dump())); }
};

TEST_F(ProjectCommands, ScopeAndIdOfANewProject) {
  EXPECT_EQ(success("list_projects", "{}"), "[]");
  struct Case {
    json scope;  // null: the key is left out
    std::string name, id, scope_stored;
  };
  const std::vector<Case> cases = {
      {nullptr, "  Alpha One ", "proj::alpha-one", "mine"},
      {"null", "Beta", "proj::beta", "mine"},
      {"TEAM", "Gamma", "proj::team::gamma", "team"},
      {" team", "Delta", "proj::delta", "mine"},
      {"crew", "Epsilon", "proj::epsilon", "mine"},
  };
  for (const Case& c : cases) {
    json args = {{"name", c.name}, {"aliases", json::array()}};
    if (c.scope == "null") {
      args["scope"] = nullptr;
    } else if (!c.scope.is_null()) {
      args["scope"] = c.scope;
    }
    json p = add(args);
    EXPECT_EQ(p["id"], c.id) << c.name;
    EXPECT_EQ(p["scope"], c.scope_stored) << c.name;
    EXPECT_EQ(p["name"], vorda::text::trim(c.name));
    EXPECT_EQ(p["brainId"], nullptr);
    EXPECT_EQ(p["noteCount"], 0);
    EXPECT_EQ(p["color"].get<std::string>().size(), 7u);
  }
  auto listed = json::parse(success("list_projects", "{}"));
  EXPECT_EQ(listed.size(), cases.size());
  // Creating and listing send no event.
  expect_notes_updated(0);
}

TEST_F(ProjectCommands, RefusedNamesWriteNothing) {
  add({{"name", "Alpha"}, {"aliases", {" web ", "", "web"}}});
  // Aliases are trimmed, blanks dropped, repeats kept.
  EXPECT_EQ(json::parse(success("list_projects", "{}"))[0]["aliases"], json({"web", "web"}));
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"name", "!!!"}, {"aliases", json::array()}}, "Project name must contain letters or digits"},
      {{{"name", "   "}, {"aliases", json::array()}}, "Project name cannot be empty"},
      {{{"name", " ALPHA "}, {"aliases", json::array()}}, "A project named 'ALPHA' already exists"},
      {{{"name", "a-b"}, {"aliases", json::array()}, {"scope", "team"}}, ""},  // set-up for the next
      {{{"name", "A b"}, {"aliases", json::array()}, {"scope", "Team"}},
       "A project with id 'proj::team::a-b' already exists"},
      {{{"name", "Beta"}}, "invalid args `aliases` for command `add_project`: command add_project missing required "
                           "key aliases"},
      {{{"name", "Beta"}, {"aliases", json::array()}, {"scope", 3}},
       "invalid args `scope` for command `add_project`: invalid type: integer `3`, expected a string"},
      // Every later name is compared with each alias: a list past any real use is refused.
      {{{"name", "Beta"}, {"aliases", std::vector<std::string>(1001, "b")}}, "Too many aliases: 1001 (at most 1000)."},
  };
  for (const Case& c : cases) {
    if (c.error.empty()) {
      add(c.args);
      continue;
    }
    EXPECT_EQ(failure("add_project", c.args.dump()), c.error) << c.args.dump();
  }
  // The same name in the other scope is another project.
  EXPECT_EQ(add({{"name", "alpha"}, {"aliases", json::array()}, {"scope", "team"}})["id"], "proj::team::alpha");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM projects"), 3);
}

TEST_F(ProjectCommands, UpdateKeepsIdColourAndScope) {
  json made = add({{"name", "Alpha"}, {"aliases", json::array()}, {"scope", "team"}});
  const std::string id = made["id"];
  json changed = json::parse(success(
      "update_project", json{{"id", id}, {"name", " Renamed "}, {"aliases", {"r"}}, {"brainId", " b1"}}.dump()));
  EXPECT_EQ(changed["id"], id);
  EXPECT_EQ(changed["name"], "Renamed");
  EXPECT_EQ(changed["aliases"], json({"r"}));
  EXPECT_EQ(changed["brainId"], " b1");  // taken as given
  EXPECT_EQ(changed["color"], made["color"]);
  EXPECT_EQ(changed["scope"], "team");

  // Without brainId the link is cleared; a name without letters is fine on update.
  changed = json::parse(success("update_project", json{{"id", id}, {"name", "!!!"}, {"aliases", json::array()}}.dump()));
  EXPECT_EQ(changed["brainId"], nullptr);
  EXPECT_EQ(changed["name"], "!!!");
  EXPECT_EQ(text_of("SELECT brain_id FROM projects WHERE id=?1", id), "");

  EXPECT_EQ(failure("update_project", R"({"id":"proj::nope","name":"X","aliases":[]})"),
            "No project with id 'proj::nope'");
  EXPECT_EQ(failure("update_project", json{{"id", id}, {"name", "  "}, {"aliases", json::array()}}.dump()),
            "Project name cannot be empty");
  // Every later name is compared with each alias: a list past any real use is refused.
  EXPECT_EQ(failure("update_project", json{{"id", id}, {"name", "Beta"}, {"aliases", std::vector<std::string>(1001, "a")}}
                                          .dump()),
            "Too many aliases: 1001 (at most 1000).");
  EXPECT_EQ(text_of("SELECT name FROM projects WHERE id=?1", id), "!!!");
  add({{"name", "Mine"}, {"aliases", json::array()}});
  // The clash test of an unknown id runs against personal projects, before the id is looked for.
  EXPECT_EQ(failure("update_project", R"({"id":"proj::nope","name":"MINE","aliases":[]})"),
            "A project named 'MINE' already exists");
  expect_notes_updated(0);
}

TEST_F(ProjectCommands, RemovalUnlinksNotesAndTellsThePage) {
  json p = add({{"name", "Alpha"}, {"aliases", json::array()}});
  const std::string id = p["id"];
  add_note("a", {});
  add_note("b", {});
  add_note("c", {});
  sql("UPDATE notes SET project_id=?1 WHERE id IN ('a','b')", id);
  sql("UPDATE notes SET project_id=?1, trashed=1 WHERE id='c'", id);
  // Trashed notes are not counted.
  EXPECT_EQ(json::parse(success("list_projects", "{}"))[0]["noteCount"], 2);

  EXPECT_EQ(success("remove_project", json{{"id", id}}.dump()), "null");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE project_id<>''"), 0);
  EXPECT_EQ(success("list_projects", "{}"), "[]");
  expect_notes_updated(1);
  // An id that no project has changes nothing and still tells the page.
  EXPECT_EQ(success("remove_project", R"({"id":"proj::never"})"), "null");
  expect_notes_updated(2);
}

}  // namespace
