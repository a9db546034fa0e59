/*
 * Runs the chat and embedding servers as real child processes, with a fake llama-server in place
 * of the real one, and checks their start, reuse, idle unloading and end, and the embedding
 * requests sent to them. The fixture sets up the folder, the ports and the runtime; a test then
 * writes a control file if it wants special behaviour, calls the engine, and reads the logs the
 * fake leaves of its command lines and requests. Control has to be written before the server
 * starts, so tests that change it between cases begin each case without a running server. The last
 * tests use the MCP client, the vorda-dev tool and a short-lived thread to check who may receive
 * the key and how long a server lives.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <tuple>

#include "engines/embeddings.h"
#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "engines/local_servers.h"
#include "engines_support.h"
#include "fake_server_fixture.h"
#include "mcp/embed.h"
#include "net/http_client.h"
#include "platform/process.h"
#include "support/dev_tool.h"
#include "support/http_peer.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace vorda::engines;
using namespace std::chrono_literals;
using nlohmann::json;
using vorda::testing::place;

namespace {

using vorda::testing::FakeServerTest;
using vorda::testing::lines_of;
using vorda::testing::process_gone;
// The empty subclass gives these tests a suite name of their own while the set-up stays shared
// with other test files.
class LocalServers : public FakeServerTest {};

TEST_F(LocalServers, ChatServerStartsOnceWithTheExactCommandLine) {
  ASSERT_TRUE(ensure_chat_server().ok());
  const auto pid = server_pid(ServerKind::Chat);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(ensure_chat_server().ok());
  EXPECT_EQ(server_pid(ServerKind::Chat), pid);
  // The fake writes one log line per start, so a count of one shows that the second call reused
  // the process. The context of 4096 comes from the 7B model's file name, and the layer, -fa and
  // cache-type values from the 12 GB card set in SetUp.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"-m", chat_model_.string(), "--host", "127.0.0.1", "--port",
                                                    port(ServerKind::Chat), "-c", "4096", "-np", "1", "-ngl", "99", "--main-gpu",
                                                    "0", "-fa", "on", "--cache-type-k", "q8_0", "--cache-type-v",
                                                    "q8_0", "--api-key-file", key_file()}));
  // The key file is private to the user.
  EXPECT_EQ(fs::status(key_file()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(LocalServers, EmbeddingServerCommandLine) {
  ASSERT_TRUE(ensure_embed_server().ok());
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"-m", embed_model_.string(), "--embeddings", "--host", "127.0.0.1",
                                                    "--port", port(ServerKind::Embed), "-c", "2048", "-b", "2048",
                                                    "-ub", "2048", "-ngl", "99", "--main-gpu", "0", "--api-key-file",
                                                    key_file()}));
}

// At 3.9 GB the card is below the discrete GPU limit and is treated as no GPU. The Vulkan library
// has to be absent as well, since a machine without a GPU only matches the CPU build. The -fa and
// cache-type options then drop out along with the layers.
TEST_F(LocalServers, WithoutAQualifyingGpuNoLayersGoToTheCard) {
  gpu(3.9, false);
  ASSERT_TRUE(ensure_chat_server().ok());
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0], (std::vector<std::string>{"-m", chat_model_.string(), "--host", "127.0.0.1", "--port",
                                                    port(ServerKind::Chat), "-c", "4096", "-np", "1", "-ngl", "0", "--main-gpu",
                                                    "0", "--api-key-file", key_file()}));
}

// A Vulkan build on a machine without a GPU is refused before any process is started. Embedding
// goes through the same check, so both calls give the same text.
TEST_F(LocalServers, WrongBuildStartsNothing) {
  gpu(0, true);
  EXPECT_EQ(ensure_chat_server().error(), kWrongBuildText);
  EXPECT_EQ(embed_query("x").error(), kWrongBuildText);
  EXPECT_TRUE(starts().empty());
}

// Running out of time does not end the server: it keeps its slot, and the second call waits on it
// for another 700 ms. Killing it at the limit would make a slow load begin again with each call.
TEST_F(LocalServers, NeverHealthyTimesOutAndTheNextCallWaitsOnTheSameProcess) {
  control({{"neverHealthy", true}});
  auto t = local_server_tuning();
  t.chat_start_limit = 700ms;
  set_local_server_tuning(t);
  EXPECT_EQ(ensure_chat_server().error(), kNotHealthyText);
  const auto pid = server_pid(ServerKind::Chat);
  ASSERT_TRUE(pid);
  EXPECT_EQ(ensure_chat_server().error(), kNotHealthyText);
  EXPECT_EQ(server_pid(ServerKind::Chat), pid);
  // The server logs its start itself, which a loaded machine can delay past both waits.
  ASSERT_TRUE(vorda::testing::wait_until([&] { return !starts().empty(); }));
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(LocalServers, AServerThatEndsDuringItsStartIsReported) {
  struct Case {
    json control;
    const char* text;
  };
  for (const Case& c : {Case{{{"exitCode", 1}}, "llama-server exited during startup (exit code: 1)"},
                        Case{{{"signal", SIGTERM}}, "llama-server exited during startup (signal: 15)"}}) {
    control(c.control);
    EXPECT_EQ(ensure_chat_server().error(), c.text);
    // The slot has to be free after a failed start. The next case relies on this, because only a
    // newly started server ends in the way its control file asks for.
    EXPECT_FALSE(server_slot_occupied(ServerKind::Chat));
  }
}

// The model is deleted after the runtime was configured with its path. The start is still
// attempted, and the error is the one for a server that exits with code 1.
TEST_F(LocalServers, AMissingModelFailsLikeTheRealServer) {
  fs::remove(chat_model_);
  EXPECT_EQ(ensure_chat_server().error(), "llama-server exited during startup (exit code: 1)");
}

// The peer answers every GET with a healthy status, so a health check alone would take it for the
// server. Zero hits show that the owner of the port is settled before any request, and that
// neither the text nor the key reaches the other program. The counter is atomic because the
// handlers run on the peer's threads.
TEST_F(LocalServers, APortTakenByAnotherProgramGetsNothing) {
  vorda::testing::HttpPeer peer;
  std::atomic<int> hits{0};
  peer.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{\"status\":\"ok\"}", "application/json");
  });
  peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  peer.start();
  auto t = local_server_tuning();
  t.chat_port = peer.port();
  t.embed_port = peer.port();
  set_local_server_tuning(t);
  const std::string taken = "llama-server port " + std::to_string(peer.port()) + " is taken by another program";
  EXPECT_EQ(ensure_chat_server().error(), taken);
  EXPECT_EQ(embed_document("secret transcript").error(), taken);
  EXPECT_EQ(hits.load(), 0);
  EXPECT_TRUE(starts().empty());
}

TEST_F(LocalServers, NotAllowedOrNotConfigured) {
  set_local_ai_allowed(false);
  EXPECT_EQ(ensure_chat_server().error(), kNotAllowedText);
  set_local_ai_allowed(true);
  // The permission is given back first, so that the missing configuration is the only reason left
  // for the refusal.
  reset_llm_runtime();
  EXPECT_EQ(ensure_chat_server().error(), kNotInitializedText);
  EXPECT_EQ(embed_query("x").error(), kNotInitializedText);
  EXPECT_TRUE(starts().empty());
}

// The first configuration stays until reset_llm_runtime clears it. Had the second one been taken,
// the context would be 2048, the fallback for a name like a.gguf.
TEST_F(LocalServers, ASecondRuntimeStartChangesNothing) {
  start_llm_runtime("/elsewhere/llama-server", "/elsewhere/a.gguf", "/elsewhere/b.gguf");
  auto cfg = llm_server_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->llama_server_exe, exe_);
  EXPECT_EQ(cfg->context, 4096);
}

TEST_F(LocalServers, IdleLimitFromTheEnvironment) {
  set_think_jobs(think_jobs_for_engine("local"));
  struct Case {
    const char* value;
    std::int64_t secs;
  };
  // The whole value has to be a positive number that fits the integer type. A leading blank, a
  // lone sign, zero, a negative number and an overflow all give the default of 600, while "+120"
  // is read as 120.
  for (const Case& c : {Case{"0", 600}, {"-5", 600}, {"", 600}, {"abc", 600}, {" 120", 600}, {"+", 600},
                        {"99999999999999999999", 600}, {"120", 120}, {"+120", 120}}) {
    setenv("FENLOW_IDLE_UNLOAD_SECS", c.value, 1);
    EXPECT_EQ(idle_unload_limit_secs(), c.secs) << "'" << c.value << "'";
  }
  unsetenv("FENLOW_IDLE_UNLOAD_SECS");
  EXPECT_EQ(idle_unload_limit_secs(), 600);
  setenv("FENLOW_IDLE_UNLOAD_SECS", "120", 1);
  // With the default jobs the limit is 60 seconds, and the 120 still set in the variable does not
  // change it.
  set_think_jobs(default_think_jobs());
  EXPECT_EQ(idle_unload_limit_secs(), 60);
  unsetenv("FENLOW_IDLE_UNLOAD_SECS");
}

TEST_F(LocalServers, IdleUnloadSparesALiveSessionAndTheNextUseStartsAgain) {
  set_think_jobs(think_jobs_for_engine("local"));
  ASSERT_TRUE(ensure_chat_server().ok());
  const int first = *server_pid(ServerKind::Chat);
  // The stamp is set after the start, so that activity noted during the start cannot replace it.
  // At 100,000 seconds back it is far beyond the limit of 600, which leaves the live session as
  // the only thing that can spare the server.
  set_last_llm_activity(static_cast<std::int64_t>(std::time(nullptr)) - 100000);

  set_live_activity(true);
  EXPECT_FALSE(idle_unload_pass());
  EXPECT_EQ(server_pid(ServerKind::Chat), first);

  set_live_activity(false);
  EXPECT_TRUE(idle_unload_pass());
  EXPECT_FALSE(server_slot_occupied(ServerKind::Chat));
  EXPECT_TRUE(process_gone(first));
  EXPECT_FALSE(idle_unload_pass());  // nothing left to unload

  ASSERT_TRUE(ensure_chat_server().ok());
  EXPECT_NE(*server_pid(ServerKind::Chat), first);
  // The log outlives the first process, so it holds both starts.
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(LocalServers, ARecentStampKeepsTheServer) {
  set_think_jobs(think_jobs_for_engine("local"));
  ASSERT_TRUE(ensure_chat_server().ok());
  // The server is kept here by the fresh stamp alone, as no live session is set.
  touch_llm_activity();
  EXPECT_FALSE(idle_unload_pass());
  EXPECT_TRUE(server_slot_occupied(ServerKind::Chat));
}

TEST_F(LocalServers, StopLeavesNoChildAndNoZombie) {
  ASSERT_TRUE(ensure_chat_server().ok());
  ASSERT_TRUE(ensure_embed_server().ok());
  const int chat = *server_pid(ServerKind::Chat);
  const int embed = *server_pid(ServerKind::Embed);
  stop_model_servers();
  EXPECT_FALSE(server_slot_occupied(ServerKind::Chat));
  EXPECT_FALSE(server_slot_occupied(ServerKind::Embed));
  // A child that has ended keeps its /proc entry until its parent waits for it. The entry being
  // gone therefore shows that the server was reaped as well as killed.
  EXPECT_TRUE(process_gone(chat));
  EXPECT_TRUE(process_gone(embed));
}

TEST_F(LocalServers, WarmUpOnlyWhenOrganizeRunsLocally) {
  EXPECT_TRUE(organize_runs_in_cloud());  // nothing applied yet
  spawn_llm_prewarm();
  // Only the dictation job is switched to local, and that is enough to make organize run locally
  // and let the warm-up start the chat server.
  ThinkJobs jobs = default_think_jobs();
  jobs.dictation = {"local", ""};
  set_think_jobs(jobs);
  EXPECT_FALSE(organize_runs_in_cloud());
  spawn_llm_prewarm();
  // The warm-up runs in the background, so the slot may fill only after the call has returned.
  EXPECT_TRUE(vorda::testing::wait_until([] { return server_slot_occupied(ServerKind::Chat); }));
  ASSERT_TRUE(ensure_chat_server().ok());  // waits behind the warm-up, starts nothing more
  EXPECT_EQ(starts().size(), 1u);
}

// ---- embeddings ----

TEST_F(LocalServers, QueryIsPrefixedAndSentWithTheKey) {
  // No server is started beforehand: embed_query brings it up itself. The bodies are compared as
  // parsed JSON, so spacing does not matter, and the key is read from its file to match the one
  // the server received.
  auto v = embed_query("hello");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->size(), 768u);
  auto posts = requests("/v1/embeddings");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()), json::parse(R"({"input":["search_query: hello"]})"));
  EXPECT_EQ(posts[0]["authorization"], "Bearer " + *read_local_server_key());
}

// A document is cut to 1,600 characters (not bytes) before the prefix. Of Chinese characters
// that is 1,606 tokens for the embedding model's tokenizer: the server takes it in one batch
// only when its batch sizes match its context.
TEST_F(LocalServers, DocumentIsCutByCharactersBeforeThePrefix) {
  // In UTF-8 the first character takes two bytes and the second three, so 1,600 of them are 3,200
  // and 4,800 bytes. A cut by bytes would fall short of the expected text in both cases.
  for (const std::string ch : {"é", "会"}) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += ch;
    auto v = embed_document(text);
    ASSERT_TRUE(v.ok()) << ch << ": " << v.error();
    std::string expected = "search_document: ";
    for (int i = 0; i < 1600; ++i) expected += ch;
    // The log keeps the request of the first pass too, so the newest entry is the one to compare.
    EXPECT_EQ(json::parse(requests("/v1/embeddings").back()["body"].get<std::string>())["input"][0], expected) << ch;
  }
}

// Where the model's tokenizer makes more tokens than the window holds (a byte-level one
// makes three of a Chinese character), the input is cut at its end until the server counts
// no more than the window; the rest of the call goes on as usual.
TEST_F(LocalServers, AnInputOverTheWindowIsCutToFit) {
  // At three tokens per character the 1,600 characters come to 4,800 tokens, well over a window of
  // 2,048.
  control({{"tokensPerChar", 3}});
  std::string text;
  for (int i = 0; i < 1600; ++i) text += "会";
  auto v = embed_document(text);
  ASSERT_TRUE(v.ok()) << v.error();
  const std::string sent = json::parse(requests("/v1/embeddings").at(0)["body"].get<std::string>())["input"][0];
  EXPECT_EQ(sent.rfind("search_document: 会", 0), 0u);
  // Each of these characters is three bytes long in UTF-8, so the bytes after the prefix divided
  // by three give the number of characters kept.
  const std::size_t kept = (sent.size() - std::string("search_document: ").size()) / 3;
  EXPECT_LE(kept * 3 + 4 + 2, static_cast<std::size_t>(kEmbedContext));
  // The lower bound catches a cut that throws away too much. For a window of 2,048 the two bounds
  // allow between 545 and 680 characters: 680 * 3 + 6 is 2,046, and 545 * 3 + 6 is 1,641, just
  // above 1,638.
  EXPECT_GT(kept * 3 + 4 + 2, static_cast<std::size_t>(kEmbedContext) * 8 / 10);
  EXPECT_FALSE(requests("/tokenize").empty());
  // A short text is sent without counting.
  const auto counted = requests("/tokenize").size();
  ASSERT_TRUE(embed_query("hello").ok());
  EXPECT_EQ(requests("/tokenize").size(), counted);
}

TEST_F(LocalServers, BadAnswersOfTheEmbeddingServer) {
  struct Case {
    json control;
    const char* error;
  };
  for (const Case& c : {Case{{{"dataEmpty", true}}, "empty embed result"},
                        Case{{{"dim", 767}}, "unexpected embedding dim 767"},
                        Case{{{"dim", 769}}, "unexpected embedding dim 769"}}) {
    // The server is stopped first, so that each case is answered by a new process started after
    // its control file was written. The dimensions 767 and 769 lie on either side of the only
    // accepted one, 768.
    stop_model_servers();
    control(c.control);
    EXPECT_EQ(embed_query("x").error(), c.error) << c.control.dump();
  }
}

TEST_F(LocalServers, ElementsThatAreNotNumbersBecomeZero) {
  for (const json& element : {json("x"), json(nullptr)}) {
    stop_model_servers();
    control({{"element", element}});
    auto v = embed_query("x");
    ASSERT_TRUE(v.ok()) << v.error();
    // The bad element is replaced in its place and not dropped, so the value after it keeps its
    // position and stays non-zero.
    EXPECT_EQ((*v)[0], 0.0f);
    EXPECT_NE((*v)[1], 0.0f);
  }
}

// The request is built by hand without an Authorization header. The 401 shows that the fake really
// checks the key, so the embedding calls that succeed elsewhere must have sent it.
TEST_F(LocalServers, RequestsWithoutTheKeyAreRefusedByTheServer) {
  ASSERT_TRUE(ensure_embed_server().ok());
  vorda::net::Request req = vorda::net::Request::post_json(
      local_server_url(local_server_tuning().embed_port, "/v1/embeddings"), R"({"input":["x"]})");
  auto r = vorda::net::send(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 401);
}

TEST_F(LocalServers, TheMcpClientSendsTheKeyOnlyToVordasServer) {
  ASSERT_TRUE(ensure_embed_server().ok());
  vorda::mcp::EmbedEndpoint ep;
  ep.port = local_server_tuning().embed_port;
  ep.api_key = read_local_server_key_at(data_);
  ep.server_bin = bin_;
  auto v = vorda::mcp::mcp_embed_text(ep, "x");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(requests("/v1/embeddings").back()["authorization"], "Bearer " + *ep.api_key);

  vorda::testing::HttpPeer peer;
  int hits = 0;
  peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  peer.start();
  // Only the port changes, and the key and the server folder stay set. The refusal therefore comes
  // from the program that listens there, not from an incomplete endpoint.
  ep.port = peer.port();
  EXPECT_EQ(vorda::mcp::mcp_embed_text(ep, "secret").error(),
            "llama-server port " + std::to_string(peer.port()) + " is taken by another program");
  EXPECT_EQ(hits, 0);
}

// The MCP client checks the listener once per server start: when vorda's server stops and
// another program takes its port, the next request is checked again and sends nothing.
TEST_F(LocalServers, TheMcpClientChecksTheListenerAgainAfterTheServerStops) {
  ASSERT_TRUE(ensure_embed_server().ok());
  vorda::mcp::EmbedEndpoint ep;
  ep.port = local_server_tuning().embed_port;
  ep.api_key = read_local_server_key_at(data_);
  ep.server_bin = bin_;
  // Several successful calls make sure that the client has accepted the listener on this port
  // before it is replaced.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(vorda::mcp::mcp_embed_text(ep, "x").ok());
  stop_model_servers();

  httplib::Server other;
  int hits = 0;
  other.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  // The port is bound on the test's own thread, before the serving thread exists. A failed bind
  // can then leave the test at once, without a joinable thread behind it, whose destruction would
  // end the program.
  ASSERT_TRUE(other.bind_to_port("127.0.0.1", ep.port));
  std::thread serving([&] { other.listen_after_bind(); });
  while (!other.is_running()) std::this_thread::yield();
  const auto answer = vorda::mcp::mcp_embed_text(ep, "secret");
  // The server is stopped and its thread joined before anything is checked, so no handler can
  // still be changing the plain hit counter when it is read.
  other.stop();
  serving.join();
  EXPECT_EQ(answer.error(), "llama-server port " + std::to_string(ep.port) + " is taken by another program");
  EXPECT_EQ(hits, 0);
}

TEST_F(LocalServers, DevToolEmbedsAndStopsTheServerItStarted) {
  reset_llm_runtime();
  // The machine set by the fixture exists only in this process. The tool runs as another one, so
  // it gets its figures from a profile file.
  const fs::path profile = vorda::testing::fresh_dir("profile") / "m.json";
  vorda::testing::write_file(profile, R"({"nvidiaGb":12,"totalRamGb":32,"availableRamGb":12,"cpuThreads":16})");
  auto run = [&](const std::string& kind) {
    auto r = vorda::testing::run_dev_tool({"engines", "embed", kind, "hello", "--machine", profile.string(),
                                           "--embed-port", std::to_string(local_server_tuning().embed_port)});
    return r.ok() ? r->out : "spawn failed: " + r.error();
  };
  const std::string out = run("query");
  // Only the start of the output is fixed: success and the vector's length.
  EXPECT_EQ(out.rfind("ok 768 ", 0), 0u) << out;
  EXPECT_TRUE(vorda::platform::find_processes_in(bin_, "llama-server").empty());
  control({{"dim", 767}});
  EXPECT_EQ(run("document"), "err unexpected embedding dim 767\n");
  EXPECT_TRUE(vorda::platform::find_processes_in(bin_, "llama-server").empty());
}

// A server ends with the program that started it, however that program ends: here it is
// killed (no exit steps run) while it waits for the server to load.
TEST_F(LocalServers, AServerEndsWithTheProgramThatStartedIt) {
  reset_llm_runtime();
  // A load time of ten minutes keeps the tool waiting for its server when the kill arrives.
  control({{"loadMs", 600000}});
  const fs::path profile = vorda::testing::fresh_dir("profile") / "m.json";
  vorda::testing::write_file(profile, R"({"nvidiaGb":12,"totalRamGb":32,"availableRamGb":12,"cpuThreads":16})");
  vorda::platform::ProcessOptions options;
  options.end_with_parent = false;
  auto dev = vorda::platform::ChildProcess::start(
      {(vorda::testing::binary_dir() / "vorda-dev").string(), "engines", "embed", "query", "hello", "--machine",
       profile.string(), "--embed-port", std::to_string(local_server_tuning().embed_port)},
      options);
  ASSERT_TRUE(dev.ok()) << dev.error();
  std::vector<pid_t> servers;
  ASSERT_TRUE(vorda::testing::wait_until([&] {
    // The server is a child of the tool and not of this test, so its pid is found by looking for
    // the program in the test's own folder. The list is filled by the wait and used again after
    // the kill.
    servers = vorda::platform::find_processes_in(bin_, "llama-server");
    return !servers.empty();
  }));
  ::kill(dev->pid(), SIGKILL);
  // An end by signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(dev->wait(), 128 + SIGKILL);
  EXPECT_TRUE(vorda::testing::wait_until([&] { return process_gone(servers[0]); })) << "the server outlived vorda-dev";
}

// A child started by a thread that has ended since keeps running: the parent-death signal
// follows the thread that forked, so children are forked by one that lives with the process.
TEST_F(LocalServers, AServerStartedByAThreadOutlivesThatThread) {
  // The status starts as an error, so the test cannot pass if the thread never stored a result.
  // The join below makes both variables readable here without a lock.
  vorda::Status started = vorda::err("not run");
  pid_t thread_id = 0;
  std::thread([&] {
    // The kernel's thread id is needed, since it names the thread's entry under /proc/self/task
    // that is watched below.
    thread_id = static_cast<pid_t>(::gettid());
    started = ensure_chat_server();
  }).join();
  ASSERT_TRUE(started.ok()) << started.error();
  auto pid = server_pid(ServerKind::Chat);
  ASSERT_TRUE(pid);
  // The thread is gone from the process once the kernel has finished its exit (and sent any
  // parent-death signal).
  ASSERT_TRUE(vorda::testing::wait_until(
      [&] { return !fs::exists("/proc/self/task/" + std::to_string(thread_id)); }));
  EXPECT_TRUE(llama_server_healthy(local_server_tuning().chat_port));
  EXPECT_FALSE(process_gone(*pid));
}

}  // namespace
