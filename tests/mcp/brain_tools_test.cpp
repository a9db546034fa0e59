// The brain tools on a real database: the list of brains, the notes graph and a stored
// brain's graph, and folder brains connected, re-indexed and removed with real folders, the
// index job running on its own thread with the embedding server on loopback or stopped.
// Then `vorda --mcp` itself resuming a half-indexed folder after the handshake.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "brains/brain_store.h"
#include "brains/note_links.h"
#include "brains/repo_indexer.h"
#include "child.h"
#include "json/writer.h"
#include "embed_peer.h"
#include "store/organizer_writes.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kIndexingHint = "indexing runs in the background; poll vorda_brains until status is ready";

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// an index job looks for it.
void write_file(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << body;
}

// A small code folder: two files, one importing the other.
fs::path code_folder() {
  fs::path root = vorda::testing::fresh_dir("repo");
  write_file(root / "src" / "main.py", "import util\nprint(util.x)\n");
  write_file(root / "src" / "util.py", "x = 1\n");
  write_file(root / "README.md", "# Demo\n");
  return root;
}

class BrainToolTest : public ToolTest {
 protected:
  // Embedding is off unless a test starts its own peer, so indexing also has to finish without
  // vectors. TearDown puts the default endpoint back for whatever runs next in the process.
  void SetUp() override {
    ToolTest::SetUp();
    set_embed_endpoint(testing::stopped_embedder());
  }
  void TearDown() override { set_embed_endpoint(EmbedEndpoint{}); }

  void note(const std::string& id, const std::string& title, const std::string& summary = "s") {
    ASSERT_TRUE(store::upsert_ready_note(*db, id, "", "2026-01-01T00:00:00+00:00", title, "Work", summary, "", {}, {},
                                         {}, 40)
                    .ok());
  }
  // The brain as vorda_brains lists it, polled until it is no longer "indexing".
  json settled(const std::string& id) {
    // The value stays null until the brain is listed with another status, so a brain that is not
    // listed at all keeps the wait going as well. On a timeout the test is marked as failed and
    // null is returned.
    json found;
    const bool done = vorda::testing::wait_until([&] {
      const json listed = answer("vorda_brains");
      for (const auto& b : listed["brains"])
        if (b["id"] == id && b["status"] != "indexing") found = b;
      return !found.is_null();
    });
    if (!done) ADD_FAILURE() << id << " still indexing: " << answer("vorda_brains").dump();
    return found;
  }
};

TEST_F(BrainToolTest, BrainsOnAnEmptyDatabaseIsTheNotesBrainAlone) {
  EXPECT_EQ(call("vorda_brains")["content"][0]["text"],
            json::parse(R"({"brains":[{"id":"notes","kind":"notes","name":"My Notes","node_count":0,"source":"","status":"ready"}]})")
                .dump(2));
  note("a", "A");
  // This note is not counted: node_count below is 1 although two notes were stored.
  note("x::live-digest", "Digest");
  ASSERT_TRUE(brains::insert_brain(*db, "github::o/r", "o/r", "github", "o/r", "ready").ok());
  // An argument the tool does not know is accepted and has no effect.
  json listed = answer("vorda_brains", {{"ignored", 1}})["brains"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["node_count"], 1);
  EXPECT_EQ(listed[1], json::parse(R"({"id":"github::o/r","kind":"github","name":"o/r","node_count":0,"source":"o/r","status":"ready"})"));
}

// The notes graph's text is, byte for byte, the pretty rendering of its JSON value: keys in
// byte order, ids in byte order each once, texts escaped, floats in their shortest form, links
// in their stored order.
TEST_F(BrainToolTest, NotesGraphTextIsItsValueRendered) {
  // The ids sort by byte value: "B" (42), "a" (61), "b" (62), "z" (7A), then the accented one,
  // which begins with C3. Sorting by letters without regard to case would put "a" first.
  const std::pair<const char*, const char*> notes[] = {
      {"b", "Quote \" and back\\slash"}, {"B", "Line\nbreak\x01"}, {"\xc3\xa9t\xc3\xa9", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a", ""}, {"z", "Zed"}, {"gone", "Trashed"}};
  for (const auto& [id, title] : notes) note(id, title);
  sql("UPDATE notes SET trashed=1 WHERE id='gone'");
  // The strengths 0.1, 1/3 and 0.000001 are there for the number format, and the quote in a label
  // for the escaping. The link from "z" to "gone" must vanish along with the trashed note.
  const std::tuple<const char*, const char*, const char*, double> links[] = {
      {"z", "a", "related", 1.0},        {"b", "B", "fol\"lows", 0.1},   {"\xc3\xa9t\xc3\xa9", "z", "x", 1.0 / 3},
      {"a", "b", "related", 0.000001},   {"z", "gone", "related", 0.5},  {"B", "b", "", 0.75}};
  for (const auto& [src, dst, label, strength] : links) {
    // The number goes into the SQL as shortest-form text, which reads back as the same double, so
    // the expected value can use the original one.
    sql(fmt::format("INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES "
                    "('{}', '{}', '{}', {}, 'now')",
                    src, dst, label, vorda::json::format_f64(strength)));
  }
  json edges = json::array();
  for (const auto& [src, dst, label, strength] : links) {
    // Five links remain in the order they were inserted: z-a at index 0, b-B at 1, the accented
    // one to z at 2, a-b at 3 and B-b at 4. The last check picks from them by index.
    if (std::string(dst) == "gone") continue;
    edges.push_back({{"dst", dst}, {"label", label}, {"src", src}, {"strength", strength}});
  }
  json nodes = json::array();
  for (const char* id : {"B", "a", "b", "z", "\xc3\xa9t\xc3\xa9"}) {
    std::string title;
    // An empty title is shown as "Untitled note", which is the case for note "a".
    for (const auto& [nid, ntitle] : notes)
      if (std::string(nid) == id) title = *ntitle ? ntitle : "Untitled note";
    nodes.push_back({{"id", id}, {"title", title}});
  }
  EXPECT_EQ(text_of("vorda_graph"), vorda::json::dump_pretty(json{{"edges", edges}, {"nodes", nodes}}));
  // A note id nobody has is not an error; it leaves an empty graph.
  EXPECT_EQ(text_of("vorda_graph", {{"note_id", "nobody"}}),
            vorda::json::dump_pretty(json{{"edges", json::array()}, {"nodes", json::array()}}));
  // Note "a" is in z-a and a-b, so edges 0 and 3 stay, and with them the nodes a, b and z at
  // indexes 1 to 3.
  EXPECT_EQ(text_of("vorda_graph", {{"note_id", "a"}}),
            vorda::json::dump_pretty(json{{"edges", {edges[0], edges[3]}}, {"nodes", {nodes[1], nodes[2], nodes[3]}}}));
}

TEST_F(BrainToolTest, NotesGraphFilters) {
  // The word "walrus" is in the summary of "c" alone, so the query cases below find that note by
  // its summary and not by its title.
  for (const char* id : {"a", "b", "c", "d"}) note(id, std::string("Title ") + id, id == std::string("c") ? "walrus" : "s");
  ASSERT_TRUE(brains::upsert_note_link(*db, "a", "b", "related", 0.5).ok());
  ASSERT_TRUE(brains::upsert_note_link(*db, "b", "c", "follows", 0.25).ok());

  // Links count in both directions: "b" is the target of one and the source of the other.
  json g = answer("vorda_graph", {{"note_id", "b"}});
  EXPECT_EQ(g["edges"], json::parse(R"([{"dst":"b","label":"related","src":"a","strength":0.5},
                                         {"dst":"c","label":"follows","src":"b","strength":0.25}])"));
  EXPECT_EQ(g["nodes"], json::parse(R"([{"id":"a","title":"Title a"},{"id":"b","title":"Title b"},
                                         {"id":"c","title":"Title c"}])"));
  EXPECT_FALSE(g.contains("brain"));

  // The brain id is trimmed, but note_id is not: " b" and "" match no note, while null is the same
  // as leaving it out. A blank query filters nothing. Both filters must hold together: "a" keeps
  // a-b, "walrus" keeps b-c, and no link passes both.
  const std::pair<json, std::size_t> cases[] = {  // arguments, edges kept ("d" has no link)
      {nullptr, 2},
      {{{"brain", ""}}, 2},
      {{{"brain", "  notes "}}, 2},
      {{{"note_id", "a"}}, 1},
      {{{"note_id", ""}}, 0},
      {{{"note_id", " b"}}, 0},
      {{{"note_id", nullptr}}, 2},
      {{{"query", "   "}}, 2},
      {{{"query", "walrus"}}, 1},
      {{{"query", "zebra"}}, 0},
      {{{"note_id", "a"}, {"query", "walrus"}}, 0},
  };
  for (const auto& [args, edges] : cases) {
    json r = answer("vorda_graph", args);
    EXPECT_EQ(r["edges"].size(), edges) << args.dump();
    // The nodes are the ends of the links that were kept, so no links means no nodes, even for
    // notes that exist.
    if (edges == 0) {
      EXPECT_EQ(r["nodes"], json::array()) << args.dump();
    }
  }
  EXPECT_EQ(answer("vorda_graph", {{"query", "walrus"}})["edges"][0]["src"], "b");
  EXPECT_EQ(answer("vorda_graph", {{"note_id", "a"}})["nodes"].size(), 2u);

  // A linked note that the note list leaves out gets the empty title.
  note("board::x", "Board");
  ASSERT_TRUE(brains::upsert_note_link(*db, "board::x", "d", "related", 0.5).ok());
  EXPECT_EQ(answer("vorda_graph", {{"note_id", "d"}})["nodes"],
            json::parse(R"([{"id":"board::x","title":""},{"id":"d","title":"Title d"}])"));

  // Brain ids are compared with regard to case, so "Notes" is an unknown brain and not the
  // built-in one.
  EXPECT_EQ(answer("vorda_graph", {{"brain", "Notes"}}, /*failed=*/true),
            json::parse(R"({"error":"No brain with id \"Notes\"."})"));
  EXPECT_EQ(call("vorda_graph", {{"note_id", 3}})["code"], -32602);
}

TEST_F(BrainToolTest, StoredBrainGraph) {
  ASSERT_TRUE(brains::insert_brain(*db, "repo::x", "X", "repo", "/nowhere", "ready").ok());
  // One node has every optional field and the other has none: missing ones come out as null rather
  // than being left out. The summary is not part of the reply.
  records::BrainNode f;
  f.id = "file:b.py";
  f.label = "b.py";
  f.kind = "file";
  f.refId = "b.py";
  f.group = "py";
  f.summary = "not sent";
  records::BrainNode d;
  d.id = "dir:";
  d.label = "x";
  d.kind = "folder";
  // The file goes in before the folder, yet the reply lists the folder first, so the nodes do not
  // come in the order they were stored.
  ASSERT_TRUE(brains::insert_brain_nodes(*db, "repo::x", {{f, std::nullopt}, {d, std::nullopt}}).ok());
  // The strength is stored but not sent; a stored brain's links carry just their ends and label.
  ASSERT_TRUE(brains::insert_brain_links(*db, "repo::x", {{"dir:", "file:b.py", "contains", 0.9}}).ok());
  const json expected = json::parse(R"({"brain":"repo::x",
      "links":[{"dst":"file:b.py","label":"contains","src":"dir:"}],
      "nodes":[{"group":null,"id":"dir:","kind":"folder","label":"x","refId":null},
               {"group":"py","id":"file:b.py","kind":"file","label":"b.py","refId":"b.py"}]})");
  EXPECT_EQ(answer("vorda_graph", {{"brain", " repo::x "}}), expected);
  // The note and query filters apply to the notes graph. With a stored brain they change nothing,
  // even when they match nothing.
  EXPECT_EQ(answer("vorda_graph", {{"brain", "repo::x"}, {"note_id", "zzz"}, {"query", "nothing"}}), expected);
}

TEST_F(BrainToolTest, ConnectIndexesAFolderInTheBackground) {
  testing::LoopbackEmbedder peer(testing::axis_vector(0));
  set_embed_endpoint(peer.endpoint());
  fs::path root = code_folder();
  // The path names a file, and the brain gets the folder that holds it, as its source shows below.
  // The name is trimmed, and the id is made from it in lower case with a hyphen for the space:
  // "Demo Repo" gives "repo::demo-repo".
  json a = answer("vorda_connect_brain", {{"name", " Demo Repo "}, {"path", (root / "README.md").string()}});
  EXPECT_EQ(a, (json{{"connected", true}, {"hint", kIndexingHint}, {"id", "repo::demo-repo"}, {"name", "Demo Repo"},
                     {"status", "indexing"}}));
  EXPECT_EQ(std::string(kIndexingHint).size(), 72u);
  // The connect call answers while the job is still running, so the result has to be polled for
  // before anything about the index is checked.
  json b = settled("repo::demo-repo");
  EXPECT_EQ(b["status"], "ready");
  EXPECT_EQ(b["source"], root.string());
  EXPECT_GT(b["node_count"].get<int>(), 0);
  // Requests at the peer prove that the texts were really sent for embedding in this first run;
  // the second run below has no server to ask.
  EXPECT_FALSE(peer.bodies().empty());
  json g = answer("vorda_graph", {{"brain", "repo::demo-repo"}});
  EXPECT_EQ(g["nodes"].size(), b["node_count"].get<std::size_t>());

  // Names clash when they lead to the same id: "demo  repo" differs in case and spacing, but it
  // too becomes "repo::demo-repo". The message quotes the name as it was given.
  EXPECT_EQ(answer("vorda_connect_brain", {{"name", "demo  repo"}, {"path", root.string()}}, true),
            json::parse(R"({"error":"A brain named \"demo  repo\" already exists. Remove it first or pick another name."})"));

  // Re-indexing with the embedding server gone: the files are stored without vectors.
  set_embed_endpoint(testing::stopped_embedder());
  EXPECT_EQ(answer("vorda_reindex_brain", {{"id", " repo::demo-repo "}}),
            (json{{"hint", kIndexingHint}, {"id", "repo::demo-repo"}, {"name", "Demo Repo"}, {"reindexed", true},
                  {"status", "indexing"}}));
  json again = settled("repo::demo-repo");
  EXPECT_EQ(again["status"], "ready");
  // The same number of nodes as before: losing the embedding server costs the vectors, not the
  // files.
  EXPECT_EQ(again["node_count"], b["node_count"]);

  // Removing takes the id exactly as given, where reindexing trims it. The stray space makes it an
  // unknown id, and the brain survives until the next call.
  EXPECT_EQ(answer("vorda_remove_brain", {{"id", " repo::demo-repo"}}, true),
            json::parse(R"({"error":"No brain with id \" repo::demo-repo\"."})"));
  EXPECT_EQ(answer("vorda_remove_brain", {{"id", "repo::demo-repo"}}),
            json::parse(R"({"id":"repo::demo-repo","removed":true})"));
  EXPECT_EQ(answer("vorda_brains")["brains"].size(), 1u);
  EXPECT_EQ(answer("vorda_graph", {{"brain", "repo::demo-repo"}}, true)["error"],
            "No brain with id \"repo::demo-repo\".");
}

// A relative path names a folder from the working folder of the process that connects; the
// brain keeps the whole path, so a reindex from another working folder (the desktop's, or a
// later agent's) reads the same folder.
TEST_F(BrainToolTest, ConnectKeepsTheWholePathOfARelativeFolder) {
  const fs::path root = code_folder();
  const fs::path elsewhere = vorda::testing::fresh_dir("elsewhere");
  // The working folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  const fs::path before = fs::current_path();
  const std::string name = root.filename().string();
  // Five ways to name one folder: by its name, with "./" and a trailing slash, through a file in
  // it, as "." from inside, and as ".." from a folder below. All must be stored as the same full
  // path.
  const std::pair<fs::path, std::string> cases[] = {
      {root.parent_path(), name},
      {root.parent_path(), "./" + name + "/"},
      {root.parent_path(), name + "/README.md"},
      {root, "."},
      {root / "src", ".."},
  };
  int n = 0;
  for (const auto& [working, path] : cases) {
    const std::string brain = "rel " + std::to_string(++n);
    const std::string id = "repo::rel-" + std::to_string(n);
    fs::current_path(working);
    json a = answer("vorda_connect_brain", {{"name", brain}, {"path", path}});
    // The working folder changes right after the call, while the index job may still be running. A
    // job that worked out the path late would look in the wrong place.
    fs::current_path(elsewhere);
    EXPECT_EQ(a["id"], id) << path;
    json b = settled(id);
    EXPECT_EQ(b["source"], root.string()) << path;
    EXPECT_EQ(b["status"], "ready") << path;
    // The working folder is now the unrelated one, so this reindex finds the files only through
    // the stored full path.
    EXPECT_EQ(answer("vorda_reindex_brain", {{"id", id}})["status"], "indexing") << path;
    json again = settled(id);
    EXPECT_EQ(again["source"], root.string()) << path;
    EXPECT_EQ(again["node_count"], b["node_count"]) << path;
  }
  fs::current_path(before);
}

TEST_F(BrainToolTest, ConnectAndReindexRefusals) {
  fs::path root = code_folder();
  const std::string missing = (root / "nope").string();
  ASSERT_TRUE(brains::insert_brain(*db, "github::o/r", "o/r", "github", "o/r", "ready").ok());
  // The status is written straight into the row and no job stands behind it, so this brain stays
  // "indexing" for the whole test.
  ASSERT_TRUE(brains::insert_brain(*db, "repo::busy", "Busy", "repo", root.string(), "indexing").ok());
  ASSERT_TRUE(brains::insert_brain(*db, "repo::lost", "Lost", "repo", missing, "ready").ok());
  // The two "?!" cases show the order of checks: a missing folder is reported before an unusable
  // name. Texts with a NUL are built with an explicit length, since a plain literal would end
  // there: 18 characters before it, the NUL, and 31 after make 50.
  const std::tuple<const char*, json, std::string> cases[] = {
      {"vorda_connect_brain", {{"name", "  "}, {"path", root.string()}}, "Please give the brain a name."},
      {"vorda_connect_brain", {{"name", "?!"}, {"path", missing}},
       "Folder not found: " + missing + ". Check the path and try again."},
      {"vorda_connect_brain", {{"name", "?!"}, {"path", root.string()}},
       "That name has no usable characters. Try letters or numbers."},
      // A NUL ends a path for the system: such a path is no folder, not the part before it.
      {"vorda_connect_brain", {{"name", "nul"}, {"path", std::string("\0", 1)}},
       std::string("Folder not found: \0. Check the path and try again.", 50)},
      {"vorda_connect_brain", {{"name", "nul"}, {"path", root.string() + std::string("\0x", 2)}},
       "Folder not found: " + root.string() + std::string("\0x", 2) + ". Check the path and try again."},
      {"vorda_reindex_brain", {{"id", " "}}, "Pass a brain id from vorda_brains (repo::…)."},
      {"vorda_reindex_brain", {{"id", "notes"}}, "The notes brain is live. It does not need a reindex."},
      {"vorda_reindex_brain", {{"id", "repo::none"}}, "No brain with id \"repo::none\"."},
      {"vorda_reindex_brain", {{"id", "github::o/r"}}, "Only repo brains can be reindexed."},
      {"vorda_reindex_brain", {{"id", "repo::busy"}}, "This brain is already indexing. Poll vorda_brains."},
      {"vorda_reindex_brain", {{"id", "repo::lost"}}, "Folder not found: " + missing + ". Reconnect the brain."},
      {"vorda_remove_brain", {{"id", "notes"}}, "The built-in notes brain can't be removed."},
  };
  // Each case must fail with exactly this one message; the arguments are printed to tell the cases
  // apart.
  for (const auto& [tool, args, message] : cases)
    EXPECT_EQ(answer(tool, args, /*failed=*/true), (json{{"error", message}})) << tool << " " << args.dump();
  // Nothing changed.
  json listed = answer("vorda_brains")["brains"];
  // The notes brain and the three inserted above: none of the refused calls may add or remove one.
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& b : listed) {
    if (b["id"] == "repo::busy") {
      EXPECT_EQ(b["status"], "indexing");
    }
    if (b["id"] == "repo::lost") {
      EXPECT_EQ(b["status"], "ready");
    }
  }
  EXPECT_EQ(call("vorda_connect_brain", {{"name", "x"}})["message"],
            "failed to deserialize parameters: missing field `path`");
}

// ---- the resume in `vorda --mcp` ----

const char* const kHello =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const char* const kReady = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A file that is not there yet gives an empty string, so the log can be polled before the server
// has created it.
std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(McpBrainResumeIndex, AHalfIndexedFolderIsIndexedAfterTheHandshakeUnlessTheLockIsHeld) {
  fs::path appdata = vorda::testing::fresh_dir("appdata");
  // The server's log goes under this fresh state folder, so a line found in it was written by a
  // server this test started.
  fs::path state = vorda::testing::fresh_dir("state");
  fs::path data = appdata / "app.vorda";
  fs::create_directories(data);
  auto opened = store::open_db(data / "vorda.db");
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto db = *opened;
  fs::path root = code_folder();
  // Stands for an index job that was cut short: the row says "indexing" and nothing is working on
  // it.
  ASSERT_TRUE(brains::insert_brain(*db, "repo::half", "Half", "repo", root.string(), "indexing").ok());
  // Falls back to "?" when the row cannot be read, so a failed read is not taken for a brain that
  // is still indexing.
  auto status = [&] {
    auto row = brains::get_brain_row(*db, "repo::half");
    return row.ok() && *row ? (*row)->status : std::string("?");
  };
  const std::vector<std::string> argv = {(vorda::testing::binary_dir() / "vorda").string(), "--mcp"};
  const std::vector<std::string> env = {"APPDATA=" + appdata.string(), "XDG_STATE_HOME=" + state.string()};
  const fs::path log_file = state / "app.vorda" / "logs" / "vorda.log";

  {  // Another indexer holds the lock: the resume gives up and leaves the brain alone.
    // The test process itself plays the other indexer. The lock is held to the end of this block,
    // so the last server below is able to take it.
    auto held = brains::lock_repo_index(brains::repo_index_lock_path(*db), false);
    ASSERT_TRUE(held);
    vorda::testing::Child c(argv, env);
    c.send_line(kHello);
    ASSERT_TRUE(c.read_line()) << c.stderr_text();
    c.send_line(kReady);
    // An unchanged status alone could also mean that the resume had not started yet. Waiting for
    // the log line shows that it ran and gave up before the input is closed.
    EXPECT_TRUE(vorda::testing::wait_until(
        [&] { return read_all(log_file).find("skip orphan resume") != std::string::npos; }))
        << read_all(log_file);
    c.close_stdin();
    EXPECT_EQ(c.wait(), 0) << c.stderr_text();
  }
  EXPECT_EQ(status(), "indexing");

  {  // A client that leaves before "initialized" starts nothing.
    vorda::testing::Child c(argv, env);
    c.send_line(kHello);
    ASSERT_TRUE(c.read_line()) << c.stderr_text();
    c.close_stdin();
    c.wait();
  }
  EXPECT_EQ(status(), "indexing");

  vorda::testing::Child c(argv, env);
  c.send_line(kHello);
  ASSERT_TRUE(c.read_line()) << c.stderr_text();
  c.send_line(kReady);
  // The result of the wait is not used; after a timeout the next line fails and shows the status.
  vorda::testing::wait_until([&] { return status() != "indexing"; });
  EXPECT_EQ(status(), "ready");
  auto row = brains::get_brain_row(*db, "repo::half");
  ASSERT_TRUE(row.ok() && *row);
  // Nodes in the brain show that the folder was really read, not just that the status was switched
  // to "ready".
  EXPECT_GT((*row)->node_count, 0);
  c.close_stdin();
  // Closing the input after a full handshake is the normal end for the server, so it must exit
  // with 0.
  EXPECT_EQ(c.wait(), 0) << c.stderr_text();
}

}  // namespace
}  // namespace vorda::mcp
