// The brain commands through the real dispatcher, against a real database and real folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/dispatch.h"
#include "brains/brain_ops.h"
#include "brains/brain_store.h"
#include "brains/notes_fixture.h"
#include "brains/query_embedder.h"
#include "json/record.h"
#include "platform/process.h"
#include "runtime/state.h"
#include "support/dev_tool.h"
#include "support/test_env.h"

namespace {

namespace br = vorda::brains;
namespace fs = std::filesystem;
namespace st = vorda::store;
using vorda::records::BrainRow;
using vorda::testing::exec_sql;
using vorda::testing::write_file;

class BrainCommandsTest : public ::testing::Test {
 protected:
  // The database handle is shared: the commands reach it through the managed state and the tests
  // read and prepare rows through db directly. The embedder answers a fixed vector, so indexing
  // needs no model.
  void SetUp() override {
    db = vorda::testing::fresh_db("braincmd");
    ASSERT_TRUE(db);
    app = vorda::runtime::App::create(nullptr);
    auto state = std::make_shared<vorda::runtime::AppState>();
    state->db = db;
    app->manage(state);
    br::set_document_embedder([](const std::string&) -> vorda::Result<std::vector<float>> {
      return vorda::testing::axis(1);
    });
    tree = vorda::testing::fresh_dir("folders");
  }
  // The embedder is set for the whole process, so the stub must be taken out again before other
  // tests run.
  void TearDown() override { br::set_document_embedder(nullptr); }
  // Passes the arguments on as JSON text, so parsing and argument checks in the dispatcher are
  // covered along with the command.
  vorda::commands::Answer invoke(std::string_view name, const nlohmann::json& args) {
    return vorda::app::invoke_command(app, name, args.dump());
  }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // After a failure the test goes on with whatever JSON the answer holds.
  std::string ok(std::string_view name, const nlohmann::json& args) {
    auto a = invoke(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.json;
  }
  // The counterpart of ok(): the command has to be refused, and the error text is returned for an
  // exact comparison.
  std::string fail(std::string_view name, const nlohmann::json& args) {
    auto a = invoke(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.json;
    return a.error;
  }
  // Waits for the brain's index job to end; answers the row.
  BrainRow settled(const std::string& id) {
    // Polls for up to 500 times 20 ms, about ten seconds. A missing row is waited for like one
    // still indexing. A status of "error" ends the wait too, so callers check the status
    // themselves. On a time-out the test is marked as failed and gets an empty row.
    for (int i = 0; i < 500; ++i) {
      auto row = br::get_brain_row(*db, id);
      if (row.ok() && *row && (*row)->status != "indexing") return **row;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << id << " still indexing";
    return {};
  }
  std::shared_ptr<st::Db> db;
  std::shared_ptr<vorda::runtime::App> app;
  fs::path tree;
};

TEST_F(BrainCommandsTest, AFreshDataFolderListsTheNotesBrainAlone) {
  // Compared as text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(ok("list_brains", nlohmann::json::object()),
            R"([{"id":"notes","name":"My Notes","kind":"notes","source":"","status":"ready","node_count":0}])");
  // The count follows the notes themselves: a note added straight to the database shows up in the
  // next listing.
  vorda::testing::add_note(*db, {.id = "n"});
  EXPECT_NE(ok("list_brains", nlohmann::json::object()).find("\"node_count\":1"), std::string::npos);
}

TEST_F(BrainCommandsTest, ConnectingAFolderIndexesItInTheBackground) {
  const fs::path folder = tree / "app";
  write_file(folder / "main.py", "import util\n");
  write_file(folder / "util.py", "x = 1\n");
  write_file(folder / "pkg" / "mod.py", "");
  // The path names a file, and its parent folder becomes the source. The name is trimmed for
  // display, then lower-cased with a dash for the blank to form the id. The answer comes while the
  // row still says "indexing" with no nodes.
  EXPECT_EQ(ok("add_repo_brain", {{"name", "  My App "}, {"path", (folder / "main.py").string()}}),
            R"({"id":"repo::my-app","name":"My App","kind":"repo","source":")" + folder.string() +
                R"(","status":"indexing","node_count":0})");
  auto row = settled("repo::my-app");
  EXPECT_EQ(row.status, "ready");
  // One node for the folder itself, one for pkg and three for the files, the empty mod.py
  // included.
  EXPECT_EQ(row.node_count, 1 + 1 + 3);
  auto graph = nlohmann::json::parse(ok("get_brain_graph", {{"brainId", "repo::my-app"}}));
  EXPECT_EQ(graph["nodes"].size(), 5u);

  // Names clash by the id made from them: "my-app" and "My App" both give repo::my-app.
  EXPECT_EQ(fail("add_repo_brain", {{"name", "my-app"}, {"path", folder.string()}}),
            "A brain named \"my-app\" already exists. Remove it first or pick another name.");
  // Neither letter survives into the id, which would be left empty. That is a different refusal
  // from the blank name below.
  EXPECT_EQ(fail("add_repo_brain", {{"name", "\u00c4\u00f6"}, {"path", folder.string()}}),
            "That name has no usable characters. Try letters or numbers.");
  EXPECT_EQ(fail("add_repo_brain", {{"name", " "}, {"path", folder.string()}}), "Please give the brain a name.");
  EXPECT_EQ(fail("add_repo_brain", {{"name", "x"}, {"path", (tree / "none").string()}}),
            "Folder not found: " + (tree / "none").string() + ". Check the path and try again.");

  // Re-indexing: the graph is cleared and built again.
  write_file(folder / "more.py", "");
  // The id is trimmed here, so the blank in front does no harm.
  auto again = nlohmann::json::parse(ok("reindex_repo_brain", {{"id", " repo::my-app "}}));
  EXPECT_EQ(again["status"], "indexing");
  // The old graph is already gone when the command answers, so readers see an empty brain until
  // the job has finished.
  EXPECT_EQ(again["node_count"], 0);
  // The folder, pkg and now four files, more.py being the new one.
  EXPECT_EQ(settled("repo::my-app").node_count, 1 + 1 + 4);

  ok("remove_brain", {{"id", "repo::my-app"}});
  // Removing the brain takes its row away, so its id is unknown from then on.
  EXPECT_EQ(fail("get_brain_graph", {{"brainId", "repo::my-app"}}), "No brain with id \"repo::my-app\".");
}

// Index jobs take the index lock in turn: two folders connected at once never embed at the
// same time.
TEST_F(BrainCommandsTest, TwoFoldersConnectedAtOnceIndexInTurn) {
  // The embedder runs on the index jobs' threads, hence the atomics. The lambda holds them by
  // reference, so both brains have to settle before this test returns.
  std::atomic<int> in_flight{0}, most{0}, calls{0};
  br::set_document_embedder([&](const std::string&) -> vorda::Result<std::vector<float>> {
    int now = ++in_flight;
    int seen = most.load();
    // Raises the highest count seen to now. When another thread changed it in between, the
    // exchange fails and reloads seen, and the loop tries again only if now is still higher.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps each call open for a moment, so that two jobs running side by side would be caught
    // with in_flight at 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    ++calls;
    return vorda::testing::axis(0);
  });
  for (const char* name : {"left", "right"})
    for (int i = 0; i < 30; ++i) write_file(tree / name / fmt::format("f{}.txt", i), "x");
  // Both connects return before their indexing ends, so the second job is queued while the first
  // may still be running.
  ok("add_repo_brain", {{"name", "left"}, {"path", (tree / "left").string()}});
  ok("add_repo_brain", {{"name", "right"}, {"path", (tree / "right").string()}});
  EXPECT_EQ(settled("repo::left").status, "ready");
  EXPECT_EQ(settled("repo::right").status, "ready");
  // Two folders with thirty files each: every file is embedded once and the folder nodes are not
  // embedded.
  EXPECT_EQ(calls.load(), 60);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(BrainCommandsTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // Rows are inserted directly to reach states no command would hold still for: a brain that stays
  // "indexing" with no job behind it, and one whose folder does not exist.
  ASSERT_TRUE(br::insert_brain(*db, "drive::google", "D", "drive", "google", "ready").ok());
  ASSERT_TRUE(br::insert_brain(*db, "repo::busy", "B", "repo", tree.string(), "indexing").ok());
  ASSERT_TRUE(br::insert_brain(*db, "repo::lost", "L", "repo", (tree / "gone").string(), "error").ok());
  // Removing and reading a graph take the id as given, so " notes" is simply unknown. Re-indexing
  // trims first, so " notes " is recognised as the notes brain and a blank id counts as none. The
  // kind is checked before the folder: drive::google is refused for not being a repo.
  const std::vector<Case> cases = {
      {"remove_brain", {{"id", "notes"}}, "The built-in notes brain can't be removed."},
      {"remove_brain", {{"id", " notes"}}, "No brain with id \" notes\"."},
      {"get_brain_graph", {{"brainId", " notes"}}, "No brain with id \" notes\"."},
      {"reindex_repo_brain", {{"id", " "}}, "Pass a brain id from vorda_brains (repo::\u2026)."},
      {"reindex_repo_brain", {{"id", " notes "}}, "The notes brain is live. It does not need a reindex."},
      {"reindex_repo_brain", {{"id", "repo::none"}}, "No brain with id \"repo::none\"."},
      {"reindex_repo_brain", {{"id", "drive::google"}}, "Only repo brains can be reindexed."},
      {"reindex_repo_brain", {{"id", "repo::busy"}}, "This brain is already indexing. Poll vorda_brains."},
      {"reindex_repo_brain", {{"id", "repo::lost"}}, "Folder not found: " + (tree / "gone").string() + ". Reconnect the brain."},
      {"upsert_github_brain", {{"name", ""}, {"repo", "acme"}, {"nodes", nlohmann::json::array()},
                               {"links", nlohmann::json::array()}}, "Pass owner/repo."},
  };
  for (const auto& c : cases) EXPECT_EQ(fail(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // Called below the dispatcher. The id is trimmed before the check, so neither the notes brain
  // nor an empty id can be written by an import.
  EXPECT_EQ(br::save_imported_brain(*db, " notes ", "", "x", "", {}, {}).error(), "That brain id is reserved.");
  EXPECT_EQ(br::save_imported_brain(*db, "", "", "x", "", {}, {}).error(), "That brain id is reserved.");
}

TEST_F(BrainCommandsTest, ImportedGraphsReplaceTheirWholeGraphAndKeepTheirRow) {
  // Both nodes carry the id "a", to show what a duplicate within one import does.
  const nlohmann::json two = nlohmann::json::array(
      {{{"id", "a"}, {"label", "A"}, {"kind", "file"}, {"tags", nlohmann::json::array()}},
       {{"id", "a"}, {"label", "A2"}, {"kind", "file"}, {"tags", {"x"}}}});
  // The link points to "b", which is not among the nodes. It is stored all the same, as the
  // strength check below shows.
  const nlohmann::json links = nlohmann::json::array({{{"src", "a"}, {"dst", "b"}, {"label", "l"}, {"strength", 2}}});
  auto row = nlohmann::json::parse(
      ok("upsert_github_brain", {{"name", ""}, {"repo", " acme/tools "}, {"nodes", two}, {"links", links}}));
  // The blank name falls back to the trimmed repo. The count is the number of nodes sent, 2,
  // whereas the graph read next holds one node because the ids are equal.
  EXPECT_EQ(row, nlohmann::json::parse(
                     R"({"id":"github::acme/tools","name":"acme/tools","kind":"github","source":"acme/tools","status":"ready","node_count":2})"));
  auto graph = nlohmann::json::parse(ok("get_brain_graph", {{"brainId", "github::acme/tools"}}));
  EXPECT_EQ(graph["nodes"].size(), 1u);
  EXPECT_EQ(graph["links"][0]["strength"], 2.0);
  // The second import has one node and no links. Nothing of the first graph may remain, so the
  // label is "A" again and the old link is gone.
  ok("upsert_github_brain", {{"name", "Other"}, {"repo", "acme/tools"}, {"nodes", nlohmann::json::array({two[0]})},
                             {"links", nlohmann::json::array()}});
  graph = nlohmann::json::parse(ok("get_brain_graph", {{"brainId", "github::acme/tools"}}));
  EXPECT_EQ(graph["nodes"][0]["label"], "A");
  EXPECT_TRUE(graph["links"].empty());
  // The row was made by the first import and keeps its name, although "Other" was passed with the
  // second.
  EXPECT_EQ((*br::get_brain_row(*db, "github::acme/tools"))->name, "acme/tools");

  // Drive has one fixed id, and a name of blanks falls back to "Google Drive".
  auto drive = nlohmann::json::parse(
      ok("upsert_drive_brain", {{"name", "  "}, {"nodes", two}, {"links", nlohmann::json::array()}}));
  EXPECT_EQ(drive["id"], "drive::google");
  EXPECT_EQ(drive["name"], "Google Drive");

  // A node write that fails leaves the brain as it was: row, graph and count.
  exec_sql(*db, "CREATE TEMP TRIGGER no_b BEFORE INSERT ON main.brain_nodes WHEN NEW.id='b' "
                "BEGIN SELECT RAISE(ABORT, 'node refused'); END;");
  // "z" comes first, so it is accepted before "b" fails. Were the import not undone as a whole,
  // "z" would show up in the graph below or the old node "A" would be missing.
  const nlohmann::json with_b = nlohmann::json::array(
      {{{"id", "z"}, {"label", "Z"}, {"kind", "file"}, {"tags", nlohmann::json::array()}},
       {{"id", "b"}, {"label", "B"}, {"kind", "file"}, {"tags", nlohmann::json::array()}}});
  EXPECT_EQ(fail("upsert_github_brain", {{"name", ""}, {"repo", "acme/tools"}, {"nodes", with_b}, {"links", links}}),
            "node refused");
  graph = nlohmann::json::parse(ok("get_brain_graph", {{"brainId", "github::acme/tools"}}));
  EXPECT_EQ(graph["nodes"].size(), 1u);
  EXPECT_EQ(graph["nodes"][0]["label"], "A");
  EXPECT_EQ((*br::get_brain_row(*db, "github::acme/tools"))->node_count, 1);
  EXPECT_EQ(fail("upsert_github_brain", {{"name", ""}, {"repo", "new/one"}, {"nodes", with_b}, {"links", links}}),
            "node refused");
  // For a brain that did not exist before, the row itself has to be undone too. The star takes the
  // optional out of the result; it must be empty.
  EXPECT_FALSE(*br::get_brain_row(*db, "github::new/one"));
}

TEST_F(BrainCommandsTest, TheCatalogTakesTwoHundredFilesABrainAndFourHundredEntries) {
  for (const char* name : {"one", "two", "three"}) {
    // 250 files exceed the limit of 200 a brain. The three-digit numbers make the order by name
    // the same as the order by number, which the index checks below rely on.
    for (int i = 0; i < 250; ++i) write_file(tree / name / fmt::format("f{:03}.txt", i), "x");
    ASSERT_TRUE(br::insert_brain(*db, fmt::format("repo::{}", name), name, "repo", (tree / name).string(), "ready").ok());
  }
  // One byte more than 256 KiB (262,144). The last loop over the entries makes sure that this file
  // is not listed.
  write_file(tree / "two" / "huge.txt", std::string(262145, 'h'));
  auto first = nlohmann::json::parse(ok("list_local_file_catalog", nlohmann::json::object()));
  const auto& files = first["files"];
  // A brain gives its folder entry and up to 200 files. The first fills entries 0 to 200, the
  // second starts at 201 and is cut off at 399, and the third gets no place at all.
  ASSERT_EQ(files.size(), 400u);
  EXPECT_EQ(files[0], (nlohmann::json{{"path", (tree / "one").string()}, {"kind", "dir"}, {"mtime", ""}, {"size", 0},
                                      {"brain", "repo::one"}}));
  EXPECT_EQ(files[1]["path"], (tree / "one" / "f000.txt").string());
  EXPECT_EQ(files[1]["size"], 1);
  EXPECT_FALSE(files[1]["mtime"].get<std::string>().empty());
  EXPECT_EQ(files[201]["path"], (tree / "two").string());
  EXPECT_EQ(files[399]["brain"], "repo::two");
  for (const auto& f : files) EXPECT_EQ(f["path"].get<std::string>().find("huge"), std::string::npos);
  auto second = nlohmann::json::parse(ok("list_local_file_catalog", nlohmann::json::object()));
  // The machine id must not change from one call to the next.
  EXPECT_EQ(first["machine_id"], second["machine_id"]);
  EXPECT_EQ(first["machine_id"].get<std::string>().size(), 36u);
}

TEST_F(BrainCommandsTest, TheKnowledgeGraphCommandAnswersTheTree) {
  vorda::testing::add_note(*db, {.id = "n", .title = "T", .summary = "S"});
  auto root = nlohmann::json::parse(ok("get_knowledge_graph", nlohmann::json::object()));
  // A note appears under "note::" and its id, while its summary is a child named after the bare
  // note id, here "n::summary".
  EXPECT_EQ(root["children"][0]["id"], "note::n");
  EXPECT_EQ(root["children"][0]["children"][0]["id"], "n::summary");
}

// `vorda-dev invoke` runs one command in a process of its own: a connect ends with the index
// it started done, not cut off half way by the program's exit.
TEST(BrainCommandsProcess, AnInvokedConnectEndsWithItsIndexDone) {
  const fs::path appdata = vorda::testing::fresh_dir("appdata");
  const fs::path folder = vorda::testing::fresh_dir("desk") / "desk";
  for (int i = 0; i < 150; ++i) write_file(folder / ("f" + std::to_string(i) + ".md"), "# loose\n");
  vorda::platform::ProcessOptions o;
  o.lower_priority = false;
  // Handed to the child process alone, which then creates its database under this folder. The
  // test's own environment stays as it is.
  o.env = {{"APPDATA", appdata.string()}};
  const nlohmann::json args = {{"name", "Desk"}, {"path", folder.string()}};
  // Returns once the tool has exited, so whatever the database holds afterwards was written before
  // the process ended.
  auto r = vorda::testing::run_dev_tool({"invoke", "add_repo_brain", args.dump()}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  // Opens the file the tool has left behind. A status still at "indexing" would mean that the exit
  // had cut the job off.
  auto db = st::open_db(appdata / "app.vorda" / "vorda.db");
  ASSERT_TRUE(db.ok()) << db.error();
  auto row = br::get_brain_row(**db, "repo::desk");
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->status, "ready");
  // The folder itself and its 150 files; there are no subfolders.
  EXPECT_EQ((*row)->node_count, 1 + 150);
}

}  // namespace
