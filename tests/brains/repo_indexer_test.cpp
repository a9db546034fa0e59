/*
 * Checks the indexer that turns a source folder into a brain: the walk that picks the files, the
 * nodes, links and vectors it stores, and the locked job and resume that run it. Tests build a
 * folder under a fresh directory, insert a brain row marked "indexing", run the index with an
 * embedder that counts or fails on demand, and read the store back. The row goes in before the
 * index runs, and the index moves its status on to "ready" or "error". A second connection, a
 * child process and threads are used where something has to happen while an index is under way.
 */
#include "brains/repo_indexer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "brains/brain_ops.h"
#include "brains/brain_store.h"
#include "brains/notes_fixture.h"
#include "mcp/embed.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "util/log.h"

namespace {

namespace br = vorda::brains;
namespace fs = std::filesystem;
namespace st = vorda::store;
using vorda::records::BrainNode;
using vorda::records::BrainRow;
using vorda::testing::write_file;
using vorda::records::NoteLink;
using vorda::testing::axis;
using vorda::testing::LogCapture;


// Keeps the order of the walk, so a comparison checks the order as well as which files were kept.
std::vector<std::string> rels(const br::WalkResult& w) {
  std::vector<std::string> out;
  for (const auto& f : w.files) out.push_back(f.rel);
  return out;
}

// Gives call n a vector with a single 1 at position n % 768: call 1 sets position 1, call 768 sets
// position 0. The function from fn() points back to this object, which must therefore outlive it.
struct CountingEmbedder {
  std::atomic<int> calls{0};
  int fail_from = 1 << 30;  // calls from this one on fail
  br::DocumentEmbedder fn() {
    return [this](const std::string&) -> vorda::Result<std::vector<float>> {
      // Counted before the failure check, so failed calls are in the total too.
      int n = ++calls;
      if (n >= fail_from) return vorda::err("embed server unreachable: Connection refused");
      return axis(static_cast<std::size_t>(n % 768));
    };
  }
};

class RepoIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = vorda::testing::fresh_db("repo");
    ASSERT_TRUE(db);
    // One level below the fresh directory, so that lock files and outside files can go in
    // root.parent_path() without being part of the indexed folder.
    root = vorda::testing::fresh_dir("tree") / "proj";
    fs::create_directories(root);
  }
  // Indexes `root` into a fresh brain "repo::t" and answers its row.
  BrainRow index(const br::DocumentEmbedder& embed) {
    // The id must be free, so a test that indexes twice calls delete_brain in between.
    EXPECT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
    auto r = br::index_repo_folder(*db, "repo::t", root, embed);
    EXPECT_TRUE(r.ok()) << r.error();
    // The first star opens the result, the second the row inside it, which relies on the brain
    // still being there after the index.
    return **br::get_brain_row(*db, "repo::t");
  }
  br::WalkResult walk() { return br::walk_repo_folder(root); }
  std::shared_ptr<st::Db> db;
  fs::path root;
  CountingEmbedder embedder;
};

TEST(RepoNames, ExtensionsAndLanguages) {
  EXPECT_EQ(br::lower_extension("notes.Md"), "md");
  // A name without a dot comes back whole, in lower case.
  EXPECT_EQ(br::lower_extension("lock"), "lock");
  EXPECT_EQ(br::lower_extension("x."), "");
  // The text after the last dot is taken even when a slash follows it, so this gives
  // "old/makefile", for which no language is known.
  EXPECT_EQ(br::lower_extension("src.old/Makefile"), "old/makefile");
  EXPECT_EQ(br::language_for_extension("md"), "Markdown");
  EXPECT_EQ(br::language_for_extension("hpp"), "C++");
  EXPECT_EQ(br::language_for_extension("old/makefile"), "");
}

TEST_F(RepoIndexTest, TheWalkKeepsSourceFilesBreadthFirstInByteOrder) {
  write_file(root / "b.rs", "x");
  // In byte order B (0x42) comes before a (0x61) and b (0x62), so B.rs is expected ahead of a.txt
  // and b.rs.
  write_file(root / "B.rs", "x");
  write_file(root / "a" / "deep.py", "x");
  write_file(root / "a.txt", "x");
  // This file and the next three are expected to be left out. The capitals in Node_Modules and PNG
  // check that case makes no difference.
  write_file(root / ".github" / "ci.yml", "x");
  write_file(root / "Node_Modules" / "m.js", "x");
  write_file(root / "lock", "x");
  write_file(root / "app.PNG", "x");
  write_file(root / "notes.Md", "x");
  // The limit is 256 * 1024 = 262144 bytes: a file of exactly that size is kept, one a single byte
  // longer is not.
  write_file(root / "exact.txt", std::string(262144, 'e'));
  write_file(root / "over.txt", std::string(262145, 'o'));
  auto w = walk();
  EXPECT_EQ(w.directories, (std::vector<std::string>{"a"}));
  EXPECT_EQ(rels(w), (std::vector<std::string>{"B.rs", "a.txt", "b.rs", "exact.txt", "notes.Md", "a/deep.py"}));
  // Leaving out over.txt for its size does not count as truncation.
  EXPECT_FALSE(w.truncated);
}

TEST_F(RepoIndexTest, TheWalkSurvivesLinkCyclesFifosAndDevices) {
  write_file(root / "sub" / "f.c", "int x;");
  // Leads from sub back to the root, so following it would bring the walk round to sub again.
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directory_symlink(root / "sub", root / "zlink");  // a second way into sub: passed over
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end, so neither
  // may be read in spite of its .txt name.
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "zero.txt");
  fs::create_symlink(root / "missing", root / "dangling.txt");
  auto w = walk();
  EXPECT_EQ(w.directories, (std::vector<std::string>{"sub"}));
  EXPECT_EQ(rels(w), (std::vector<std::string>{"sub/f.c"}));
  auto row = index(embedder.fn());
  EXPECT_EQ(row.status, "ready");
  // The root, sub and sub/f.c; the links, the FIFO and the device add no nodes.
  EXPECT_EQ(row.node_count, 3);
}

// Links are followed while they stay inside the folder; one that leads out of it (to a parent
// folder, a folder beside it, a file elsewhere) is passed over, so nothing outside is indexed.
TEST_F(RepoIndexTest, TheWalkStaysInsideTheFolderItWasGiven) {
  const fs::path outside = root.parent_path();  // the folder that holds the project
  write_file(outside / "secret.txt", "not part of the project");
  write_file(outside / "other" / "elsewhere.py", "x = 1");
  write_file(root / "src" / "main.c", "int main;");
  // A relative link is resolved from the folder that holds it, so this one leads to the project's
  // parent.
  fs::create_directory_symlink("..", root / "up");
  fs::create_directory_symlink("/", root / "rootfs");
  fs::create_directory_symlink(outside / "other", root / "other");
  fs::create_symlink(outside / "secret.txt", root / "secret.txt");
  fs::create_symlink("src/main.c", root / "alias.c");  // inside: kept
  fs::create_directory_symlink(root / "src", root / "zcode");  // inside, but src is met first
  auto w = walk();
  EXPECT_EQ(w.directories, (std::vector<std::string>{"src"}));
  // The same file is listed twice, since a link to a file inside is kept under its own name. Only
  // folders are held to one visit. The root's own files come before those of src.
  EXPECT_EQ(rels(w), (std::vector<std::string>{"alias.c", "src/main.c"}));

  // The root named through a link of its own is walked the same way.
  const fs::path via = vorda::testing::fresh_dir("via") / "proj-link";
  fs::create_directory_symlink(root, via);
  auto through = br::walk_repo_folder(via);
  // The paths are relative to the root, so the name it was reached by must not show in them.
  EXPECT_EQ(through.directories, w.directories);
  EXPECT_EQ(rels(through), rels(w));
}

TEST_F(RepoIndexTest, AnEmptyFolderIsTheRootAlone) {
  auto row = index(embedder.fn());
  EXPECT_EQ(row.status, "ready");
  EXPECT_EQ(row.node_count, 1);
  auto g = br::load_brain_graph(*db, "repo::t");
  ASSERT_TRUE(g.ok());
  // The root's id has nothing after "dir::", and its label is the folder's own name.
  EXPECT_EQ(g->nodes, (std::vector<BrainNode>{{"dir::", "proj", "dir", {}, {}, {}, {}, {}}}));
  EXPECT_TRUE(g->links.empty());
}

TEST_F(RepoIndexTest, NodesSummariesEmbeddingsAndLinks) {
  // Four cases for the import scan: util is named twice but gives one link, lib is this very file
  // and gives none, and big names a file that is too large to be indexed.
  write_file(root / "src" / "lib.rs", "mod util;\nmod util;\nmod lib;\nmod big;\n");
  write_file(root / "src" / "util.rs", "a\nb");
  write_file(root / "src" / "big.rs", std::string(262145, 'x'));  // left out: no node, no import
  // The length 5 is passed because the string would otherwise end at the zero byte. With that byte
  // inside, the file is expected to be summed up by its size instead of its lines, and not to be
  // embedded.
  write_file(root / "data.bin.txt", std::string("ab\0cd", 5));
  write_file(root / "one.txt", "\n");
  write_file(root / "README", "a\nb\n");
  auto row = index(embedder.fn());
  EXPECT_EQ(row.status, "ready");
  // The root, the folder src and five files: lib.rs, util.rs, data.bin.txt, one.txt and README.
  EXPECT_EQ(row.node_count, 1 + 1 + 5);
  auto g = br::load_brain_graph(*db, "repo::t");
  ASSERT_TRUE(g.ok());
  std::map<std::string, BrainNode> nodes;
  // Looking up a missing id in this map gives an empty node, so an absent file shows up below as a
  // failed comparison.
  for (const auto& n : g->nodes) nodes[n.id] = n;
  EXPECT_EQ(nodes["dir::src"], (BrainNode{"dir::src", "src", "dir", "src", {}, {}, {}, {}}));
  EXPECT_EQ(nodes["file::src/lib.rs"], (BrainNode{"file::src/lib.rs", "lib.rs", "file", "src/lib.rs",
                                                  "4 lines \u00b7 Rust", {}, "rs", {}}));
  // A last line without a newline still counts, and a final newline opens no further line: "a\nb"
  // and "a\nb\n" are both 2 lines, and "\n" alone is 1.
  EXPECT_EQ(nodes["file::src/util.rs"].summary, std::optional<std::string>("2 lines \u00b7 Rust"));
  EXPECT_EQ(nodes["file::data.bin.txt"].summary, std::optional<std::string>("0 KB"));
  EXPECT_EQ(nodes["file::one.txt"].summary, std::optional<std::string>("1 lines \u00b7 Text"));
  EXPECT_EQ(nodes["file::README"].summary, std::optional<std::string>("2 lines"));
  // The group stays unset for a name without a dot, although lower_extension gives the whole name
  // for one.
  EXPECT_EQ(nodes["file::README"].group, std::nullopt);
  // Every text file was embedded; the binary one was not.
  EXPECT_EQ(embedder.calls.load(), 4);
  auto stored = br::load_brain_nodes_with_embeddings(*db, std::string("repo::t"));
  ASSERT_TRUE(stored.ok());
  for (const auto& s : *stored) EXPECT_EQ(s.embedding.has_value(), s.node.kind == "file" && s.node.id != "file::data.bin.txt") << s.node.id;

  std::vector<NoteLink> imports;
  for (const auto& l : g->links)
    if (l.label == "imports") imports.push_back(l);
  EXPECT_EQ(imports, (std::vector<NoteLink>{{"file::src/lib.rs", "file::src/util.rs", "imports", 0.9}}));
  // The root contains src, data.bin.txt, one.txt and README, and src contains lib.rs and util.rs:
  // 4 + 2 = 6.
  EXPECT_EQ(g->links.size(), 1u + 6u);  // one import, six "contains"
  EXPECT_EQ(std::count(g->links.begin(), g->links.end(), NoteLink{"dir::", "dir::src", "contains", 0.35}), 1);
}

TEST_F(RepoIndexTest, AtMostThreeThousandFilesAndSixHundredEmbeddings) {
  // Exactly at the file limit. Four digits with leading zeros make byte order the same as number
  // order.
  for (int i = 0; i < 3000; ++i) write_file(root / fmt::format("f{:04}.txt", i), "x");
  auto row = index(embedder.fn());
  EXPECT_EQ(row.status, "ready");
  EXPECT_EQ(row.node_count, 3001);
  EXPECT_EQ((*br::list_brain_rows(*db))[0].source, root.string());
  // Past 600 calls the remaining 2400 files still get their nodes, but are not embedded.
  EXPECT_EQ(embedder.calls.load(), 600);
  auto msg = db->run([&](st::Conn& c) -> vorda::Result<std::string> {
    return c.query_row("SELECT status_message FROM brains WHERE id='repo::t'", [](const st::Row& r) { return r.text(0); });
  });
  // Reaching the limit exactly is not going over it, so there is no message yet.
  EXPECT_EQ(*msg, "");

  // With 3001 files the node count stays at 3001, the root and 3000 files, and only the status
  // message tells that some were left out.
  write_file(root / "f3000.txt", "x");
  ASSERT_TRUE(br::delete_brain(*db, "repo::t").ok());
  row = index(embedder.fn());
  EXPECT_EQ(row.node_count, 3001);
  msg = db->run([&](st::Conn& c) -> vorda::Result<std::string> {
    return c.query_row("SELECT status_message FROM brains WHERE id='repo::t'", [](const st::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(*msg, "Indexed the first 3000 files \u2014 the folder has more.");
}

TEST_F(RepoIndexTest, ThreeFailuresInARowStopTheEmbedding) {
  for (int i = 0; i < 10; ++i) write_file(root / fmt::format("f{}.py", i), "x");
  embedder.fail_from = 3;  // calls 1 and 2 succeed, then 3, 4, 5 fail
  auto row = index(embedder.fn());
  EXPECT_EQ(row.status, "ready");
  // Two successes and three failures; the other five files are never sent. Failing to embed does
  // not make the brain an error, it still ends as ready.
  EXPECT_EQ(embedder.calls.load(), 5);
}

// The brain goes away (another connection removes it) while the index waits on the embedder:
// nothing of it is left.
TEST_F(RepoIndexTest, ABrainRemovedDuringTheIndexKeepsNoRows) {
  for (int i = 0; i < 450; ++i) write_file(root / fmt::format("f{:03}.txt", i), "x");
  // A connection of its own to the same database file, so the removal does not go through the one
  // the index uses.
  auto other = st::open_db(db->path());
  ASSERT_TRUE(other.ok());
  int calls = 0;
  br::DocumentEmbedder embed = [&](const std::string&) -> vorda::Result<std::vector<float>> {
    // Removing the brain from inside the embedder puts the removal at a fixed point, the 250th
    // call, without threads or timing.
    if (++calls == 250) {
      EXPECT_TRUE(br::remove_brain(**other, "repo::t").ok());
    }
    return axis(0);
  };
  ASSERT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
  // A brain that has gone is not reported as a failure of the index.
  ASSERT_TRUE(br::index_repo_folder(*db, "repo::t", root, embed).ok());
  auto left = db->run([&](st::Conn& c) -> vorda::Result<std::int64_t> {
    // Counts both tables whole, with no filter on the brain, so a row left under any id would
    // show.
    return c.query_int("SELECT (SELECT COUNT(*) FROM brain_nodes) + (SELECT COUNT(*) FROM brain_links)");
  });
  EXPECT_EQ(*left, 0);
  EXPECT_LT(calls, 450);  // the job stopped at the batch after the removal
}

TEST_F(RepoIndexTest, AFailingStoreWriteMarksTheBrainError) {
  write_file(root / "a.txt", "x");
  // A TEMP trigger exists only for the connection that made it, so the index has to write through
  // that same connection for the refusal to take effect. The message given to RAISE is the error
  // text expected below.
  vorda::testing::exec_sql(*db, "CREATE TEMP TRIGGER no_links BEFORE INSERT ON main.brain_links "
                                "BEGIN SELECT RAISE(ABORT, 'links refused'); END;");
  LogCapture log{"brains"};
  ASSERT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
  // The failure is looked for in the brain's row and in the log, so the log capture has to be in
  // place before this call.
  br::run_repo_index_job(db, "repo::t", root, embedder.fn(), root.parent_path() / "lock");
  auto msg = db->run([&](st::Conn& c) -> vorda::Result<std::string> {
    return c.query_row("SELECT status || ':' || status_message FROM brains WHERE id='repo::t'",
                       [](const st::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(*msg, "error:links refused");
  EXPECT_TRUE(log.saw("repo brain repo::t failed to index: links refused"));
}

// The lock is held by another program (flock FILE, holding it until its input ends): the
// resume gives up, an index job waits for it.
TEST_F(RepoIndexTest, TheIndexLockIsSharedWithOtherProcesses) {
  const fs::path lock = root.parent_path() / br::kRepoIndexLockFile;
  const fs::path held = vorda::testing::fresh_dir("holder") / "held";
  write_file(root / "a.txt", "x");
  ASSERT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
  // This pipe is the switch that frees the lock: the child's read ends once no write end is open
  // any more.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t holder = fork();
  if (holder == 0) {
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    // The child has to close its copy of the write end. If it kept one open, the parent's close
    // would not end the input, and the lock would never be released.
    close(input[1]);
    // The shell creates the marker file first and then blocks on its input, which keeps flock
    // holding the lock.
    const std::string script = ": > '" + held.string() + "'; read line";
    execlp("flock", "flock", lock.c_str(), "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit leaves without running the exit handlers copied from
    // the test process.
    _exit(127);
  }
  close(input[0]);
  // flock runs the command only once it holds the lock.
  ASSERT_TRUE(vorda::testing::wait_until([&] { return fs::exists(held); })) << "flock never took the lock";
  {
    LogCapture log{"brains"};
    br::resume_orphan_repo_indexes(db, embedder.fn(), lock);
    EXPECT_TRUE(log.saw("repo indexer already running; skip orphan resume"));
    // The resume returned without touching the brain, which is left for a later run.
    EXPECT_EQ((*br::get_brain_row(*db, "repo::t"))->status, "indexing");
  }
  std::atomic<bool> done = false;
  // Needs no lock: the job's thread writes it, and the test reads it only after the join.
  std::chrono::steady_clock::time_point finished;
  std::thread job([&] {
    br::run_repo_index_job(db, "repo::t", root, embedder.fn(), lock);
    finished = std::chrono::steady_clock::now();
    done = true;
  });
  // Time enough for a job that ignored the lock to index its one small file, in which case done
  // would be true.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done) << "the job did not wait for the lock";
  EXPECT_EQ((*br::get_brain_row(*db, "repo::t"))->status, "indexing");
  // Taken before the close, so a later finishing time shows that the job ended only after the lock
  // was let go.
  const auto released = std::chrono::steady_clock::now();
  close(input[1]);  // the holder reads the end of its input, ends and lets go
  job.join();
  EXPECT_GT(finished, released);
  EXPECT_EQ((*br::get_brain_row(*db, "repo::t"))->status, "ready");
  int status = 0;
  // Collects the child's exit status so that it does not stay behind as a zombie.
  waitpid(holder, &status, 0);
}

TEST_F(RepoIndexTest, TheResumeReindexesHalfDoneBrainsAndMarksLostFolders) {
  write_file(root / "a.txt", "x");
  ASSERT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
  // Stands for a row left by an index that was cut short. If the resume kept it, the graph would
  // have three nodes instead of the root and a.txt.
  ASSERT_TRUE(br::insert_brain_nodes(*db, "repo::t", {{BrainNode{"file::stale", "", "", {}, {}, {}, {}, {}}, {}}}).ok());
  ASSERT_TRUE(br::insert_brain(*db, "repo::gone", "g", "repo", (root / "nowhere").string(), "indexing").ok());
  ASSERT_TRUE(br::insert_brain(*db, "repo::done", "d", "repo", root.string(), "ready").ok());
  // Does its work before it returns, so the rows can be read at once without waiting.
  br::resume_orphan_repo_indexes(db, embedder.fn(), root.parent_path() / "lock");
  auto t = *br::get_brain_row(*db, "repo::t");
  EXPECT_EQ(t->status, "ready");
  EXPECT_EQ(t->node_count, 2);
  auto g = br::load_brain_graph(*db, "repo::t");
  EXPECT_EQ(g->nodes.size(), 2u);  // the stale node was cleared
  auto gone = db->run([&](st::Conn& c) -> vorda::Result<std::string> {
    return c.query_row("SELECT status || ':' || status_message FROM brains WHERE id='repo::gone'",
                       [](const st::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(*gone, "error:Folder not found after restart. Reconnect the brain.");
  // A ready brain is passed over. Indexing it again would have made this 2, for the root and
  // a.txt.
  EXPECT_EQ((*br::get_brain_row(*db, "repo::done"))->node_count, 0);
  struct stat st {};
  ASSERT_EQ(::stat((root.parent_path() / "lock").c_str(), &st), 0);
  // The mask keeps only the permission bits; the lock file may be read and written by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The MCP process's embedder against a loopback /v1/embeddings peer that counts the calls
// and fails on demand.
TEST_F(RepoIndexTest, TheMcpEmbedderOverALoopbackPeer) {
  // The peer answers on threads of its own, hence the atomics and the mutex around first_input.
  std::atomic<int> calls{0};
  std::atomic<int> fail_from{1 << 30};
  std::string first_input;
  std::mutex mu;
  vorda::testing::HttpPeer peer;
  peer.server().Post("/v1/embeddings", [&](const httplib::Request& req, httplib::Response& res) {
    const int n = ++calls;
    {
      std::lock_guard lock(mu);
      if (n == 1) first_input = nlohmann::json::parse(req.body)["input"][0];
    }
    if (n >= fail_from) {
      res.status = 500;
      res.set_content("model not loaded", "text/plain");
      return;
    }
    nlohmann::json v = nlohmann::json::array();
    for (int i = 0; i < 768; ++i) v.push_back(i == n % 768 ? 1.0 : 0.0);
    // The nested braces build {"data":[{"embedding":[...]}]}, an array holding one object.
    res.set_content(nlohmann::json{{"data", {{{"embedding", v}}}}}.dump(), "application/json");
  });
  peer.start();
  // The endpoint is a setting shared by the whole process. It is put back at the end, or later
  // tests would call a peer that is gone.
  const auto saved = vorda::mcp::embed_endpoint();
  auto endpoint = saved;
  endpoint.port = peer.port();
  vorda::mcp::set_embed_endpoint(endpoint);

  // Ten files more than the 600 that are embedded, so the limit shows in the number of requests.
  for (int i = 0; i < 610; ++i) write_file(root / fmt::format("f{:03}.py", i), "import os\n");
  auto row = index(vorda::mcp::mcp_embed_document);
  EXPECT_EQ(row.status, "ready");
  EXPECT_EQ(calls.load(), 600);
  // The text sent is a fixed prefix, the file's relative path, a newline and then the file's
  // contents.
  EXPECT_EQ(first_input, "search_document: f000.py\nimport os\n");
  auto stored = br::load_brain_nodes_with_embeddings(*db, std::string("repo::t"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(std::count_if(stored->begin(), stored->end(), [](const br::StoredNode& s) { return s.embedding.has_value(); }),
            600);

  // Failing from the third call on: two vectors, three failures, then no more calls.
  calls = 0;
  fail_from = 3;
  ASSERT_TRUE(br::delete_brain(*db, "repo::t").ok());
  row = index(vorda::mcp::mcp_embed_document);
  EXPECT_EQ(row.status, "ready");
  EXPECT_EQ(calls.load(), 5);
  vorda::mcp::set_embed_endpoint(saved);
}

// A stop requested while the index runs (the program quitting) ends it between two files:
// nothing more is written, the brain stays "indexing", and the next start's resume indexes
// it whole.
TEST_F(RepoIndexTest, AStopEndsTheIndexBetweenFilesAndTheResumeFinishesIt) {
  for (int i = 0; i < 5; ++i) write_file(root / ("f" + std::to_string(i) + ".txt"), "x");
  ASSERT_TRUE(br::insert_brain(*db, "repo::t", "t", "repo", root.string(), "indexing").ok());
  vorda::runtime::StopSignal stop;
  int calls = 0;
  auto embed = [&](const std::string&) -> vorda::Result<std::vector<float>> {
    // The second call still returns its vector; the stop takes effect before a third file is
    // embedded, so the count stays at 2.
    if (++calls == 2) stop.request();
    return axis(0);
  };
  // Being stopped is not a failure: the result is ok and only the status shows that work remains.
  ASSERT_TRUE(br::index_repo_folder(*db, "repo::t", root, embed, stop).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ((*br::get_brain_row(*db, "repo::t"))->status, "indexing");
  br::resume_orphan_repo_indexes(db, embedder.fn(), root.parent_path() / "lock");
  auto row = *br::get_brain_row(*db, "repo::t");
  EXPECT_EQ(row->status, "ready");
  EXPECT_EQ(row->node_count, 1 + 5);
}

// Index threads count among the process's background threads until their job returns, so
// the program's exit waits for them.
TEST(IndexThreads, CountUntilTheirJobReturns) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(br::index_jobs().wait_none(30s)) << "an index thread of an earlier test still runs";
  // Other background threads may be running, so the counts below are compared with this number and
  // not with zero.
  const int background = vorda::runtime::pipeline_threads().running();
  std::promise<void> release;
  // A shared_future can be copied into the job, which then waits at the gate until release is set.
  std::shared_future<void> gate = release.get_future().share();
  br::start_index_thread([gate] { gate.wait(); });
  EXPECT_EQ(br::index_jobs().running(), 1);
  EXPECT_EQ(vorda::runtime::pipeline_threads().running(), background + 1);
  // The job is still held at the gate, so this short wait has to run out and answer false.
  EXPECT_FALSE(br::index_jobs().wait_none(50ms));
  release.set_value();
  EXPECT_TRUE(br::index_jobs().wait_none(30s));
  // The second count must already be down when wait_none answers, not some time later.
  EXPECT_EQ(vorda::runtime::pipeline_threads().running(), background);
}

}  // namespace
