// `vorda --mcp` as an agent meets it, over its standard input and output against a real
// database file: a failure is never answered as a success, nothing outside the agent's
// control can hang a call, and a client that never reads its answers cannot make the
// server's memory grow without bound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "brains/brain_store.h"
#include "child.h"
#include "records/action_item.h"
#include "store/db.h"
#include "store/organizer_writes.h"
#include "store/settings.h"
#include "support/damaged_library.h"
#include "support/test_env.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
namespace damaged = vorda::testing::damaged;
using nlohmann::json;

const char* kInitializeRequest =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const char* kInitializedNotice = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A data folder with a database the test fills through the store, as the desktop would.
class StdioAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    appdata = fresh_dir("appdata");
    data = appdata / "app.vorda";
    fs::create_directories(data / "audio");
    auto opened = store::open_db(data / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
    records::ActionItem task;
    task.text = "Order the gutter brackets";
    ASSERT_TRUE(store::upsert_ready_note(*db, "n1", "", "2026-01-01T00:00:00+00:00", "Gutter job", "Work",
                                         "The gutter needs new brackets before winter.", "gutter brackets winter",
                                         {task}, {}, {}, 40)
                    .ok());
  }

  void start(std::vector<std::string> env = {}) {
    env.push_back("APPDATA=" + appdata.string());
    server = std::make_unique<Child>(std::vector<std::string>{(binary_dir() / "vorda").string(), "--mcp"}, env);
    server->send_line(kInitializeRequest);
    ASSERT_TRUE(server->read_line()) << server->stderr_text();
    server->send_line(kInitializedNotice);
  }

  // The call's result: {"isError", "text"}, or the JSON-RPC error; null when no answer came.
  json call(const std::string& tool, const json& args) {
    const json request{{"jsonrpc", "2.0"},
                       {"id", ++id},
                       {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", args}}}};
    server->send_line(request.dump());
    auto line = server->read_line();
    if (!line) return nullptr;
    json answer = json::parse(*line);
    EXPECT_EQ(answer["id"], id);
    if (answer.contains("error")) return answer["error"];
    return {{"isError", answer["result"]["isError"]}, {"text", answer["result"]["content"][0]["text"]}};
  }

  // Closing the input ends the server with status 0 and nothing on standard error.
  void finish() {
    server->close_stdin();
    EXPECT_EQ(server->wait(), 0);
    EXPECT_EQ(server->stderr_text(), "");
  }

  fs::path appdata, data;
  std::shared_ptr<store::Db> db;
  std::unique_ptr<Child> server;
  int id = 0;
};

TEST_F(StdioAnswers, FailuresAreAnsweredAsErrors) {
  start();
  struct Case {
    const char* tool;
    json args;
    json expected;  // the answer text as JSON
  } cases[] = {
      // A brain that is not stored: no list of hits that would claim nothing matched.
      {"vorda_search", {{"query", "gutter"}, {"brain", "repo::gone"}}, {{"error", "No brain with id \"repo::gone\"."}}},
      {"vorda_search", {{"query", "gutter"}, {"brain", "NOTES"}}, {{"error", "No brain with id \"NOTES\"."}}},
      // A task the note does not hold: no work order made up for it.
      {"vorda_draft_action_prompt", {{"id", "n1"}, {"action_text", "Order the roof tiles"}},
       {{"error", "draft failed: no action matching 'Order the roof tiles' in note n1"}}},
      {"vorda_task_pack", {{"id", "n1"}, {"action_text", " order the gutter "}},
       {{"error", "task-pack failed: no action matching ' order the gutter ' in note n1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    const json got = call(c.tool, c.args);
    ASSERT_TRUE(got.contains("text")) << got.dump();
    EXPECT_EQ(got["isError"], true);
    EXPECT_EQ(json::parse(got["text"].get<std::string>()), c.expected);
  }
  // What is there still answers: the brain of the notes, a stored brain, the note's own task.
  ASSERT_TRUE(brains::insert_brain(*db, "repo::site", "Site", "repo", data.string(), "ready").ok());
  for (const char* brain : {"notes", "repo::site"}) {
    const json got = call("vorda_search", {{"query", "gutter"}, {"brain", brain}});
    EXPECT_EQ(got["isError"], false) << got.dump();
  }
  const json order = call("vorda_task_pack", {{"id", "n1"}, {"action_text", "order the GUTTER brackets"}});
  EXPECT_EQ(order["isError"], false) << order.dump();
  EXPECT_EQ(order["text"].get<std::string>().rfind("order the GUTTER brackets\n", 0), 0u) << order.dump();
  finish();
}

// With no thinking brain set up the ask says so, instead of promising one that never wakes;
// once the local engine is installed (it only has to start) the waking-up texts stand.
TEST_F(StdioAnswers, AskSaysWhatIsMissingWhenNothingIsWarming) {
  start();
  const json missing = json::parse(call("vorda_ask", {{"question", "what about the gutter?"}})["text"].get<std::string>());
  SCOPED_TRACE(missing.dump(2));
  EXPECT_EQ(missing["citations"], json::parse(R"([{"id":"n1","title":"Gutter job"}])"));
  const std::string answer = missing["answer"];
  EXPECT_EQ(answer.rfind("No thinking brain is ready, so this is a straight pull from your notes:", 0), 0u);
  EXPECT_NE(answer.find("\u2022 Gutter job\n"), std::string::npos);
  EXPECT_NE(answer.find("set up an engine in vorda's Settings"), std::string::npos);
  for (const std::string& text : {answer, missing["hint"].get<std::string>()}) {
    EXPECT_EQ(text.find("waking up"), std::string::npos);
    EXPECT_EQ(text.find("Ask again in a few seconds"), std::string::npos);
  }
  EXPECT_NE(missing["hint"].get<std::string>().find("asking again will not help"), std::string::npos);
  EXPECT_EQ(missing["llm_error"].get<std::string>().rfind("llm server unreachable: ", 0), 0u);
  finish();

  write_file(data / "bin" / "llama-server", "#!/bin/sh\n");
  start();
  const json warming = json::parse(call("vorda_ask", {{"question", "what about the gutter?"}})["text"].get<std::string>());
  SCOPED_TRACE(warming.dump(2));
  EXPECT_EQ(warming["answer"].get<std::string>().rfind(
                "The thinking brain is waking up, so this is a straight pull from your notes:", 0),
            0u);
  EXPECT_EQ(warming["hint"],
            "Straight pull from your notes \u2014 the thinking brain was asleep. Ask again in a few seconds for a "
            "fuller answer.");
  finish();
}

// A named pipe where a recording should be is refused at once; it never holds the call (or,
// after it, the end of the server) waiting for a writer.
TEST_F(StdioAnswers, AudioFromANamedPipeIsRefusedAtOnce) {
  ASSERT_TRUE(store::set_setting(*db, "mcp_audio_access", "on").ok());
  const fs::path fifo = data / "audio" / "clip.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(db->run([&](store::Conn& c) -> Status {
                  c.execute("UPDATE notes SET audio_path=?1 WHERE id='n1'", fifo.string());
                  return {};
                }).ok());
  start();
  const json got = call("vorda_get_audio", {{"id", "n1"}});
  ASSERT_TRUE(got.contains("text")) << "no answer: the call waits on the pipe";
  EXPECT_EQ(got["isError"], true);
  EXPECT_EQ(json::parse(got["text"].get<std::string>()), (json{{"error", "audio read failed: not a regular file"}}));
  finish();
}

// Every thread of the process is asleep.
bool all_threads_asleep(int pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
  }
  return !ec;
}

// A client that sends large requests and never reads: the server stops reading once its
// backlog is full, and its memory stays bounded; every answer still comes once it reads.
TEST_F(StdioAnswers, AClientThatNeverReadsCannotGrowTheServer) {
#ifdef VORDA_SANITIZE
  GTEST_SKIP() << "the sanitizer's own bookkeeping and quarantine would count";
#endif
  start();
  constexpr int kRequests = 12;  // 180 MiB in all
  const std::string big(15u << 20, 'x');  // each answer echoes it in its refusal
  std::atomic<bool> all_sent{false};
  std::thread writer([&] {
    for (int i = 1; i <= kRequests; ++i) {
      server->send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                   R"(,"method":"tools/call","params":{"name":"vorda_recent","arguments":{"limit":")" + big +
                   "\"}}}\n");
    }
    all_sent = true;
  });
  // Until everything is sent, or the server has stopped reading: requests wait in its input,
  // and all its threads sleep (looked at a few times in a row).
  for (int quiet = 0; !all_sent && quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int waiting = 0;
    ::ioctl(server->stdin_fd(), FIONREAD, &waiting);
    quiet = waiting > 0 && all_threads_asleep(server->pid()) ? quiet + 1 : 0;
  }
  const long peak_kib = server->peak_rss_kib();
  EXPECT_FALSE(all_sent) << "the server read every request without anyone reading its answers";
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, 128 * 1024) << "peak resident memory of the server while its client read nothing";

  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    auto line = server->read_line();
    ASSERT_TRUE(line) << "answer " << i;
    const json a = json::parse(*line);
    EXPECT_EQ(a["error"]["code"], -32602);
    ++answered;
  }
  writer.join();
  EXPECT_EQ(answered, kRequests);
  // Once the answers are read, requests, their answers and the next line overlap as the reads
  // and the work happen to interleave (110-126 MiB here; the figure is measured by
  // bench/mcp_serve.cpp, never_reading/1): never anything like every request held at once.
  EXPECT_LT(server->peak_rss_kib(), kRequests * static_cast<long>(big.size() / 1024));
  finish();
}

// Queries and questions past their bound are refused at once with a clear error, before any
// search: a 512 KB query of 256,000 words once ran for minutes. Within it the tools answer,
// however many words the text holds (a long question is thousands of words of prose).
TEST_F(StdioAnswers, QueriesPastTheirBoundAreRefusedAtOnceAndAllWithinItAnswered) {
  start();
  auto words = [](std::size_t n, const char* word) {
    std::string q;
    for (std::size_t i = 0; i < n; ++i) q += (i ? " " : "") + std::string(word);
    return q;
  };
  std::string huge;  // 512 KB, 256,000 words
  for (int i = 0; i < 256000; ++i) huge += i ? " a" : "a";
  std::string letters;  // 8,000 one-letter words
  for (int i = 0; i < 8000; ++i) letters += (i ? " " : "") + std::string(1, static_cast<char>('a' + i % 26));
  struct Case {
    const char* tool;
    json args;
    std::string error;  // empty: answered
  } cases[] = {
      {"vorda_search", {{"query", huge}}, "The query is too long: 511999 bytes (at most 16384)."},
      {"vorda_search", {{"query", std::string(16 * 1024 + 1, 'g')}}, "The query is too long: 16385 bytes (at most 16384)."},
      {"vorda_search", {{"query", words(1025, "gutter")}}, ""},
      {"vorda_search", {{"query", words(2340, "gutter")}}, ""},  // 16,379 bytes
      {"vorda_search", {{"query", letters}}, ""},
      {"vorda_search", {{"query", std::string(16 * 1024, 'g')}}, ""},
      {"vorda_graph", {{"query", huge}}, "The query is too long: 511999 bytes (at most 16384)."},
      {"vorda_graph", {{"query", words(2340, "gutter")}}, ""},
      {"vorda_ask", {{"question", huge}}, "The question is too long: 511999 bytes (at most 16384)."},
      {"vorda_ask", {{"question", std::string(20000, 'q')}}, "The question is too long: 20000 bytes (at most 16384)."},
      {"vorda_ask", {{"question", words(2340, "gutter")}}, ""},
      {"vorda_ask", {{"question", letters}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " of " + std::to_string(c.args.dump().size()) + " bytes");
    const json got = call(c.tool, c.args);
    ASSERT_TRUE(got.contains("text")) << got.dump().substr(0, 300);
    if (c.error.empty()) {
      EXPECT_EQ(got["isError"], false) << got["text"];
    } else {
      EXPECT_EQ(got["isError"], true);
      EXPECT_EQ(json::parse(got["text"].get<std::string>()), (json{{"error", c.error}}));
    }
  }
  finish();
}

// Requests still waiting when the input ends are called off, and the server ends with them,
// unanswered: here five notes to save, each waiting for the database, which another
// connection holds all along (each wait would last 15 seconds, one after the other).
TEST_F(StdioAnswers, TheServerEndsWhenItsInputEndsWhateverStillRuns) {
  start();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data / "vorda.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('held', '1');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  for (int i = 1; i <= 5; ++i) {
    server->send_line(json{{"jsonrpc", "2.0"},
                           {"id", i},
                           {"method", "tools/call"},
                           {"params", {{"name", "vorda_save_note"}, {"arguments", {{"title", "Held"}, {"summary", "x"}}}}}}
                          .dump());
  }
  server->close_stdin();
  EXPECT_EQ(server->wait(std::chrono::seconds(60)), 0) << "the server still ran with its input closed";
  EXPECT_EQ(server->rest_of_stdout(), "");
  EXPECT_EQ(server->stderr_text(), "");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  auto saved = db->run([](store::Conn& c) -> Result<std::int64_t> {
    return c.query_int("SELECT COUNT(*) FROM notes WHERE title='Held'");
  });
  EXPECT_EQ(saved.value_or(-1), 0);
}

// A library where another program left a note title holding byte 0xFF, note vectors that are
// TEXT, INTEGER and REAL, and brain nodes with a TEXT confidence or a label holding 0xFF: every
// tool that lists, searches or asks answers every other row whole and the damaged ones with
// what reads (U+FFFD for the bad bytes), the ask answers from the notes instead of saying
// there are none, and the log names each damaged field once, however often it is read.
TEST_F(StdioAnswers, ADamagedRowLeavesTheRestOfEveryAnswerWhole) {
  const fs::path state = fresh_dir("state");
  damaged::fill(*db, data);
  start({"XDG_STATE_HOME=" + state.string()});
  const std::string damaged_note = damaged::kDamagedTitleNote;
  const auto notes_of = [](const json& rows, const char* id_key) {
    std::set<std::string> out;
    for (const auto& r : rows)
      if (!r.contains("brain") || r["brain"] == "notes") out.insert(r[id_key].get<std::string>());
    return out;
  };
  const auto row_of = [](const json& rows, const char* key, const std::string& value) {
    for (const auto& r : rows)
      if (r[key] == value) return r;
    ADD_FAILURE() << "no row with " << key << " = " << value << " in " << rows.dump();
    return json();
  };
  const auto every_note = [] {
    const auto ids = damaged::note_ids();
    return std::set<std::string>(ids.begin(), ids.end());
  };
  const auto includes = [](const std::set<std::string>& all, const std::set<std::string>& part) {
    return std::includes(all.begin(), all.end(), part.begin(), part.end());
  };
  struct Case {
    const char* tool;
    json args;
    std::function<void(const json&)> check;
  };
  const Case cases[] = {
      {"vorda_search", {{"query", "gutter"}, {"limit", 50}},
       [&](const json& a) {
         EXPECT_TRUE(includes(notes_of(a["results"], "id"), every_note())) << a.dump();
         EXPECT_EQ(row_of(a["results"], "id", damaged_note)["title"], damaged::kShownTitle);
         EXPECT_EQ(row_of(a["results"], "id", damaged::kTextConfidenceNode)["brain"], damaged::kBrain);
         EXPECT_EQ(row_of(a["results"], "id", damaged::kDamagedLabelNode)["label"], damaged::kShownNodeLabel);
         EXPECT_EQ(row_of(a["results"], "id", damaged::kWholeNode)["label"], "gutter_a.cpp");
       }},
      {"vorda_search", {{"query", "gutter"}, {"brain", damaged::kBrain}},
       [&](const json& a) { EXPECT_EQ(a["results"].size(), 3u) << a.dump(); }},
      {"vorda_recent", {{"limit", 50}},
       [&](const json& a) {
         EXPECT_TRUE(includes(notes_of(a["notes"], "id"), every_note())) << a.dump();
         EXPECT_EQ(row_of(a["notes"], "id", damaged_note)["title"], damaged::kShownTitle);
       }},
      {"vorda_open_actions", {{"limit", 200}},
       [&](const json& a) {
         EXPECT_EQ(a["total_open"], damaged::kNotes + 1) << a.dump();  // and the task of the fixture's note
         EXPECT_EQ(row_of(a["open_actions"], "note_id", damaged_note)["note_title"], damaged::kShownTitle);
       }},
      {"vorda_ask", {{"question", "what about the gutter work?"}},
       [&](const json& a) {
         EXPECT_NE(a["answer"], "No organized notes yet.") << a.dump();
         EXPECT_FALSE(a["citations"].empty()) << a.dump();
       }},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump() + " round " + std::to_string(round));
      const json got = call(c.tool, c.args);
      ASSERT_TRUE(got.contains("text")) << got.dump();
      EXPECT_EQ(got["isError"], false) << got.dump();
      c.check(json::parse(got["text"].get<std::string>()));
    }
  }
  finish();
  const std::string log = read_file(state / "app.vorda" / "logs" / "vorda.log");
  const auto times = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(times("notes row \"n05\": title is not UTF-8"), 1u) << log;
  EXPECT_EQ(times("brain_nodes row \"file::gutter_b.cpp\": confidence holds Text, not Integer"), 1u) << log;
  EXPECT_EQ(times("brain_nodes row \"file::gutter_c.cpp\": label is not UTF-8"), 1u) << log;
}

}  // namespace
}  // namespace vorda::testing
