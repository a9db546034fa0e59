/*
 * Covers projects from insert to delete: how ids and colours are derived, which names are refused,
 * and how notes are counted and unlinked. The id is built from name and scope at insert and stays
 * the same when the project is renamed, since notes refer to it through project_id. Notes are
 * added with raw SQL, so counting and unlinking are tested without the code that normally writes
 * notes. Refusals are compared by their exact messages, which also shows which check comes first.
 */
#include "taskstore/projects.h"

#include <gtest/gtest.h>

#include "store/db.h"
#include "store/store_fixture.h"

namespace vorda::taskstore {
namespace {

class ProjectsTest : public vorda::testing::StoreTest {
 protected:
  void add_note(const std::string& id, const std::string& project, bool trashed = false) {
    sql("INSERT INTO notes (id, created_at, status, project_id, trashed) VALUES (?1, '2026-01-01', 'ready', ?2, ?3)",
        id, project, trashed);
  }
  std::string note_project(const std::string& id) { return text_of("SELECT project_id FROM notes WHERE id=?1", id); }
};

TEST_F(ProjectsTest, HashAndColours) {
  // The colour is worked out from the id alone, so the same project gets the same one each time.
  EXPECT_EQ(project_color("proj::alpha"), "#06b6d4");
  EXPECT_EQ(project_color("proj::work"), "#14b8a6");
  EXPECT_EQ(stable_hash64(""), 1469598103934665603ULL);
  EXPECT_EQ(normalize_scope("TeAm"), "team");
  // Case is folded but spaces are not trimmed, so " team" counts as unknown and becomes "mine"
  // like other unknown scopes.
  for (const char* s : {"teams", " team", "", "mine"}) EXPECT_EQ(normalize_scope(s), "mine") << s;
}

TEST_F(ProjectsTest, InsertTrimsAndDerivesTheId) {
  // Aliases are trimmed and blank ones dropped, but repeats are kept: five go in and a, B, B come
  // out.
  auto p = insert_project(*db, "  Alpha  ", {" a ", "", "  ", "B", "B"}, "mine");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->id, "proj::alpha");
  EXPECT_EQ(p->name, "Alpha");
  EXPECT_EQ(p->aliases, (std::vector<std::string>{"a", "B", "B"}));
  EXPECT_EQ(p->color, "#06b6d4");
  EXPECT_FALSE(p->brainId);
  EXPECT_EQ(p->noteCount, 0);
  EXPECT_EQ(p->scope, "mine");

  // The name differs from the first project's only in case, yet it is accepted because the scope
  // is another one. The scope also goes into the id, which keeps the two rows apart.
  auto team = insert_project(*db, "alpha", {}, "TEAM");
  ASSERT_TRUE(team.ok()) << team.error();
  EXPECT_EQ(team->id, "proj::team::alpha");
  EXPECT_EQ(team->scope, "team");
}

TEST_F(ProjectsTest, InsertRefusals) {
  ASSERT_TRUE(insert_project(*db, "Alpha", {}, "mine").ok());
  // Names are compared trimmed and without regard to case, so " alpha " meets the name check.
  // "Alpha!" is a different name but comes down to the same id, so the id check stops it. Greek
  // letters give nothing an id can be built from.
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "Project name cannot be empty"},
      {"!!!", "Project name must contain letters or digits"},
      {"Ωμέγα — ∞", "Project name must contain letters or digits"},
      {" alpha ", "A project named 'alpha' already exists"},
      {"Alpha!", "A project with id 'proj::alpha' already exists"},
  };
  for (auto [name, error] : cases) {
    auto r = insert_project(*db, name, {}, "mine");
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(list_projects(*db)->size(), 1u);
}

TEST_F(ProjectsTest, UpdateReplacesNameAliasesAndBrainLink) {
  ASSERT_TRUE(insert_project(*db, "Alpha", {"x"}, "mine").ok());
  ASSERT_TRUE(insert_project(*db, "Beta", {}, "mine").ok());
  // The new name matches the project's own apart from case, so the check for taken names has to
  // leave out the row being updated.
  auto u = update_project_row(*db, "proj::alpha", " ALPHA ", {" y "}, std::string("repo::a"));
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->id, "proj::alpha");
  EXPECT_EQ(u->name, "ALPHA");
  EXPECT_EQ(u->aliases, std::vector<std::string>{"y"});
  EXPECT_EQ(u->brainId, "repo::a");

  // An update replaces and does not merge: an empty list clears the aliases and a missing brain id
  // removes the link.
  u = update_project_row(*db, "proj::alpha", "Alpha", {}, std::nullopt);
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->brainId);
  EXPECT_TRUE(u->aliases.empty());

  EXPECT_EQ(update_project_row(*db, "proj::alpha", "beta", {}, std::nullopt).error(),
            "A project named 'beta' already exists");
  EXPECT_EQ(update_project_row(*db, "proj::nope", "Gamma", {}, std::nullopt).error(), "No project with id 'proj::nope'");
  // With both an unknown id and a taken name, the name is what gets reported, so that check runs
  // before the row is looked for.
  EXPECT_EQ(update_project_row(*db, "proj::nope", "Beta", {}, std::nullopt).error(),
            "A project named 'Beta' already exists");
  EXPECT_EQ(update_project_row(*db, "proj::alpha", "  ", {}, std::nullopt).error(), "Project name cannot be empty");
}

TEST_F(ProjectsTest, ListCountsUntrashedNotesAndReadsBadAliasesAsEmpty) {
  ASSERT_TRUE(insert_project(*db, "Beta", {}, "mine").ok());
  ASSERT_TRUE(insert_project(*db, "Alpha", {}, "mine").ok());
  add_note("n1", "proj::alpha");
  add_note("n2", "proj::alpha", true);
  add_note("n3", "proj::beta", true);
  // Equal times leave the order to the name. Beta was inserted first, so without that rule it
  // could come out on top.
  sql("UPDATE projects SET created_at='2020-01-01T00:00:00+00:00'");
  sql("UPDATE projects SET aliases_json='not json' WHERE id='proj::beta'");
  auto list = list_projects(*db);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Alpha");  // same time: by name
  // Alpha has two notes, one of them trashed, so one is counted; Beta's single note is trashed and
  // gives zero.
  EXPECT_EQ((*list)[0].noteCount, 1);
  EXPECT_EQ((*list)[1].noteCount, 0);
  EXPECT_TRUE((*list)[1].aliases.empty());
}

TEST_F(ProjectsTest, ListFailsOnARowOfTheWrongType) {
  sql("INSERT INTO projects (id, name) VALUES ('proj::x', 'X')");
  // A blob in color fails the whole list, unlike the unreadable aliases above, which merely read
  // as empty.
  sql("UPDATE projects SET color=x'00'");
  auto list = list_projects(*db);
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().find("Invalid column type"), std::string::npos) << list.error();
}

TEST_F(ProjectsTest, DeleteUnlinksNotesAndToleratesUnknownIds) {
  ASSERT_TRUE(insert_project(*db, "Alpha", {}, "mine").ok());
  add_note("n1", "proj::alpha");
  add_note("n2", "proj::alpha", true);
  ASSERT_TRUE(delete_project(*db, "proj::alpha").ok());
  EXPECT_EQ(note_project("n1"), "");
  // The trashed note is unlinked too, so it would not point to a deleted project if it were
  // restored.
  EXPECT_EQ(note_project("n2"), "");
  EXPECT_TRUE(list_projects(*db)->empty());
  // Deleting an id that is already gone succeeds, so a caller may repeat the call.
  EXPECT_TRUE(delete_project(*db, "proj::alpha").ok());
}

TEST_F(ProjectsTest, TeamUpsert) {
  ASSERT_TRUE(insert_project(*db, "Mine", {}, "mine").ok());
  // The id belongs to a project in the "mine" scope. The call succeeds but returns no project, and
  // the existing row keeps its name.
  auto none = upsert_team_project(*db, "proj::mine", "Taken", "#000000");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  EXPECT_EQ(get_project(*db, "proj::mine")->value().name, "Mine");

  // Id and name are trimmed first, and a blank colour is replaced by the one derived from the
  // trimmed id.
  auto t = upsert_team_project(*db, " proj::team::t ", " T ", " ");
  ASSERT_TRUE(t.ok() && t.value());
  EXPECT_EQ(t.value()->color, project_color("proj::team::t"));
  EXPECT_EQ(t.value()->scope, "team");
  t = upsert_team_project(*db, "proj::team::t", "T2", "");
  EXPECT_EQ(t.value()->name, "T2");
  EXPECT_EQ(t.value()->color, project_color("proj::team::t"));
  // A colour that is given replaces the derived one, while the empty one in the call before left
  // it as it was.
  t = upsert_team_project(*db, "proj::team::t", "T2", "#123456");
  EXPECT_EQ(t.value()->color, "#123456");
  EXPECT_EQ(upsert_team_project(*db, " ", "x", "").error(), "team project needs an id and a name");
}

}  // namespace
}  // namespace vorda::taskstore
