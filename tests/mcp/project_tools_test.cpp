/*
 * Tests the tools that list, add, update and remove projects, and the resolve_project lookup that
 * turns a user's reference into a project id. The tool tests go through the ToolTest helpers:
 * text_of for the exact text, answer for the parsed result, with true as the last argument when
 * the call should fail, and call for protocol errors. Rows that no project tool can create, such
 * as notes, are put in with sql. Ids are built from the name at creation, so "Alpha" can be
 * addressed as proj::alpha afterwards.
 */
#include "mcp/project_filter.h"
#include "taskstore/projects.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

TEST_F(ToolTest, ProjectsOnAnEmptyDatabase) {
  EXPECT_EQ(text_of("vorda_projects"), "{\n  \"projects\": []\n}");
  // Arguments are not looked at.
  EXPECT_EQ(answer("vorda_projects", {{"anything", {1, 2}}}), json::parse(R"({"projects":[]})"));
}

TEST_F(ToolTest, AddProjectAndListIt) {
  // Name and aliases are trimmed and blank aliases dropped, but case and order are kept. The
  // colour is computed from the id by the same function the store offers, so the test doesn't
  // depend on a particular colour.
  EXPECT_EQ(text_of("vorda_add_project", {{"name", "  Kelp Wise  "}, {"aliases", {" kw ", "", "  ", "Kelp"}}}),
            "{\n  \"aliases\": [\n    \"kw\",\n    \"Kelp\"\n  ],\n  \"color\": \"" +
                taskstore::project_color("proj::kelp-wise") +
                "\",\n  \"created\": true,\n  \"id\": \"proj::kelp-wise\",\n  \"name\": \"Kelp Wise\"\n}");
  // Names clash regardless of case. The message quotes the name as sent, not the stored "Kelp
  // Wise".
  json again = answer("vorda_add_project", {{"name", "kelp wise"}}, /*failed=*/true);
  EXPECT_EQ(again, json::parse(R"({"error":"A project named 'kelp wise' already exists"})"));
  // A name without letters or digits would leave nothing to build an id from.
  EXPECT_EQ(answer("vorda_add_project", {{"name", "?!"}}, true)["error"], "Project name must contain letters or digits");
  // Every later name is compared with each alias: a list past any real use is refused.
  EXPECT_EQ(answer("vorda_add_project", {{"name", "Many"}, {"aliases", std::vector<std::string>(1001, "m")}}, true),
            json::parse(R"({"error":"Too many aliases: 1001 (at most 1000)."})"));
  // The id exists and the name is the project's own, so only the length of the alias list can
  // cause the refusal.
  EXPECT_EQ(answer("vorda_update_project",
                   {{"id", "proj::kelp-wise"}, {"name", "Kelp Wise"}, {"aliases", std::vector<std::string>(1001, "m")}},
                   true),
            json::parse(R"({"error":"Too many aliases: 1001 (at most 1000)."})"));

  // Two notes belong to the project and one is trashed; the list below must count only the other.
  sql("INSERT INTO notes (id, created_at, status, project_id, trashed) VALUES ('a', 'x', 'ready', 'proj::kelp-wise', 0),"
      " ('b', 'x', 'ready', 'proj::kelp-wise', 1)");
  json listed = answer("vorda_projects");
  ASSERT_EQ(listed["projects"].size(), 1u);
  EXPECT_EQ(listed["projects"][0],
            (json{{"aliases", {"kw", "Kelp"}},
                  {"brainId", nullptr},
                  {"color", taskstore::project_color("proj::kelp-wise")},
                  {"id", "proj::kelp-wise"},
                  {"name", "Kelp Wise"},
                  {"noteCount", 1}}));
}

TEST_F(ToolTest, UpdateProjectReplacesEverythingTogether) {
  ASSERT_EQ(answer("vorda_add_project", {{"name", "Alpha"}, {"aliases", {"a"}}})["created"], true);
  // No brain with this id was added, and it is stored all the same. The project id stays
  // proj::alpha although the name changes.
  EXPECT_EQ(answer("vorda_update_project",
                   {{"id", "proj::alpha"}, {"name", " Alpha Two "}, {"aliases", {"b"}}, {"brain_id", "repo::nowhere"}}),
            json::parse(R"({"aliases":["b"],"brainId":"repo::nowhere","id":"proj::alpha","name":"Alpha Two","updated":true})"));
  // An update replaces the whole record: leaving out aliases and brain_id clears them. To keep the
  // old values, a caller has to send them again.
  EXPECT_EQ(answer("vorda_update_project", {{"id", "proj::alpha"}, {"name", "Alpha"}}),
            json::parse(R"({"aliases":[],"brainId":null,"id":"proj::alpha","name":"Alpha","updated":true})"));
  // An empty brain_id means the same as none and comes back as null.
  EXPECT_EQ(answer("vorda_update_project", {{"id", "proj::alpha"}, {"name", "Alpha"}, {"brain_id", ""}})["brainId"],
            nullptr);
  // The id is quoted with its leading blank, just as it was sent.
  EXPECT_EQ(answer("vorda_update_project", {{"id", " proj::nope"}, {"name", "Zed"}}, true)["error"],
            "No project with id ' proj::nope'");
  EXPECT_EQ(call("vorda_update_project", {{"id", "proj::alpha"}}),
            json::parse(R"({"code":-32602,"message":"failed to deserialize parameters: missing field `name`"})"));
}

// Names and aliases count characters (after trimming); 200 are kept, 201 refused, and a
// refusal stores nothing.
TEST_F(ToolTest, ProjectNamesAndAliasesAreAtMost200Characters) {
  const std::string at_limit = std::string(198, 'a') + "\u00e9\u00e9";  // 200 characters, 202 bytes
  const std::string over = std::string(201, 'b');
  const char* too_long = "A project name can be at most 200 characters.";
  // With its outer blanks the name is 202 characters long, so it passes only if trimming comes
  // before counting. The same text is also accepted as the project's own alias.
  EXPECT_EQ(answer("vorda_add_project", {{"name", " " + at_limit + " "}, {"aliases", {at_limit}}})["name"], at_limit);
  EXPECT_EQ(answer("vorda_add_project", {{"name", over}}, true)["error"], too_long);
  // One alias over the limit refuses the whole call, although the name and the other alias are
  // fine.
  EXPECT_EQ(answer("vorda_add_project", {{"name", "Gamma"}, {"aliases", {"g", over}}}, true)["error"], too_long);
  EXPECT_EQ(answer("vorda_add_project", {{"name", std::string(20'000'000, 'c')}}, true)["error"], too_long);
  // Only the first add may have left a project; Gamma must not exist without its aliases.
  ASSERT_EQ(answer("vorda_projects")["projects"].size(), 1u);
  const std::string id = answer("vorda_projects")["projects"][0]["id"];
  EXPECT_EQ(answer("vorda_update_project", {{"id", id}, {"name", over}}, true)["error"], too_long);
  EXPECT_EQ(answer("vorda_update_project", {{"id", id}, {"name", "Delta"}, {"aliases", {over}}}, true)["error"], too_long);
  // Neither refused update touched the row, not even the one whose new name was valid and only its
  // alias too long.
  EXPECT_EQ(answer("vorda_projects")["projects"][0]["name"], at_limit);
}

TEST_F(ToolTest, RemoveProjectUnlinksNotesAndIsRepeatable) {
  ASSERT_EQ(answer("vorda_add_project", {{"name", "Alpha"}})["created"], true);
  sql("INSERT INTO notes (id, created_at, status, project_id) VALUES ('a', 'x', 'ready', 'proj::alpha')");
  // The second round finds the project already gone and must give the same answer, so a caller can
  // repeat the call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(answer("vorda_remove_project", {{"id", "proj::alpha"}}),
              json::parse(R"({"id":"proj::alpha","removed":true})"));
  EXPECT_EQ(answer("vorda_projects"), json::parse(R"({"projects":[]})"));
  // The query still finds a row, so removing a project keeps its notes and only empties their
  // project_id.
  auto project = db->run([](store::Conn& c) -> Result<std::string> {
    return c.query_row("SELECT project_id FROM notes WHERE id='a'", [](const store::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(project.value(), "");
}

TEST_F(ToolTest, ProjectFilterResolvesIdsNamesAndAliases) {
  // The four projects collide on purpose: "Shared Name" is an alias of the first and the name of
  // the second, "proj::gamma" is the name of the third and the id of the fourth, and the fourth
  // has the first one's id, in capitals, as an alias.
  ASSERT_TRUE(taskstore::insert_project(*db, "Alpha", {"Shared Name"}, "mine").ok());
  ASSERT_TRUE(taskstore::insert_project(*db, "Shared Name", {}, "team").ok());
  ASSERT_TRUE(taskstore::insert_project(*db, "proj::gamma", {}, "mine").ok());
  ASSERT_TRUE(taskstore::insert_project(*db, "Gamma", {"proj::ALPHA"}, "mine").ok());
  // Gives each row its own day, so rowid 1 becomes 2020-01-01 and rowid 2 2020-01-02. Rows
  // inserted in quick succession could otherwise tie, and "earlier" would mean nothing.
  sql("UPDATE projects SET created_at='2020-01-0' || rowid");

  auto resolve = [&](std::optional<std::string> ref) { return resolve_project(*db, ref); };
  // A missing, empty or blank reference is no error: the result is ok and holds no id, which means
  // no filter.
  for (auto none : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("  ")}) {
    auto r = resolve(none);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value());
  }
  EXPECT_EQ(resolve("proj::alpha")->value(), "proj::alpha");
  // No id matches this text, so it is trimmed and compared with the names in any case.
  EXPECT_EQ(resolve("  ALPHA ")->value(), "proj::alpha");
  EXPECT_EQ(resolve(" shared name")->value(), "proj::alpha");  // the earlier row's alias wins
  EXPECT_EQ(resolve("PROJ::ALPHA")->value(), "proj::gamma");   // ids match exactly; the alias in any case
  EXPECT_EQ(resolve("proj::gamma")->value(), "proj::gamma");   // ids before the earlier row's name
  // No id is spelled in capitals, so the name of the third project matches. Its own id has lost
  // the colons: proj::projgamma.
  EXPECT_EQ(resolve("PROJ::GAMMA")->value(), "proj::projgamma");
  // The message quotes the trimmed reference and lists the names in order of creation, not
  // alphabetically.
  EXPECT_EQ(resolve(" Nope ").error(),
            "unknown project 'Nope'; known projects: Alpha, Shared Name, proj::gamma, Gamma");
}

TEST_F(ToolTest, ProjectFilterWithoutProjects) {
  // With no projects the list after the colon is empty, and the message keeps its trailing blank.
  EXPECT_EQ(resolve_project(*db, std::string("x")).error(), "unknown project 'x'; known projects: ");
}

}  // namespace
}  // namespace vorda::mcp
