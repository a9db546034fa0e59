// `vorda --mcp` answering agents on the seeded library (library_seed.h) of 1,000, 10,000 and
// 100,000 notes, against the same tools run in this process, and the server's memory. The tools
// and get_knowledge_graph run on the library of overlapping topics (LibraryShape::Spread:
// independent vectors, "Weekly" in a third of the titles), where the slow cases showed.
//
//   tool/<name>          one call through the running server: the request written, its answer
//                        line read whole (the time); "in_process_ms" the tool's body run here on
//                        the same library, "x_in_process" the one over the other (the goal: at
//                        most 1.3), "answer_MB" the answer line, "line_ms" the part of the
//                        server's time past the tool that lies in making its answer's line (the
//                        answer as text, then that text in the JSON-RPC result: encode_tool_answer),
//                        "server_cpu_ms" the time the server's threads ran per call (its part
//                        of the call without the client's) and "x_server_cpu" that over the
//                        tool here; "growth" (from 10,000 notes on) the call's time over that on
//                        the library of a tenth the notes, the two called in turn
//   ping                 a ping through the same running server: the request written, its empty
//                        result read (the floor of every tool/<name>: the pipe both ways and the
//                        server's reading, hand-off to a worker and writing)
//   pipes/<bytes>        the same request through a process that answers each line at once with a
//                        line of that many bytes and does nothing else: what the pipes both ways
//                        and the turns of the scheduler cost a call of that answer's size, with no
//                        server at all (5,139 bytes: vorda_recent's line at 100,000 notes)
//   never_reading        a client that sends twelve 15 MiB requests and reads nothing until the
//                        server has stopped reading ("stopped_reading" 1): the server's peak
//                        then ("quiet_peak_MiB"), its size after the handshake ("base_MiB");
//                        then every answer is read, and its peak over all ("peak_MiB", the goal
//                        under 128). /0: vorda_search requests (refused for their query's
//                        size), /1: requests whose refusal quotes them whole
//   large_request        one 15 MiB request of each kind, its answer read: the server's peak
//                        over its size after the handshake ("over_base_MiB", the goal at most
//                        30: twice the request), and the time to its answer (a refusal)
//   overlong_line        a message line of 64 MiB, four times the longest the server reads: its
//                        peak over its peak after the handshake ("over_handshake_peak_MiB", the
//                        goal at most the longest line, 16 MiB: the line is never held whole),
//                        and the time to its parse error
//   idle                 `vorda --mcp` right after the largest answer at 100,000 notes (the task
//                        board: "busy_MiB", "peak_MiB") and once it has had nothing to do for
//                        a while ("idle_MiB", the goal under 128)
//   huge_query           a vorda_search of 256,000 words (512 KB): the time to its answer (a
//                        refusal; the goal under a second)
//   input_end            a request still running when the client closes its input (a search
//                        waiting for the database, which another process holds): the time from
//                        the close to the server's end (the goal under a second)
//   graph_line           the graph's answer made into its protocol line here (no pipe, no
//                        client): "x_tool", the tool and its line over the tool alone
//   knowledge_graph      `vorda-dev invoke get_knowledge_graph`: time, answer ("answer_MB") and
//                        the process's peak over its answer ("x_answer", the goal at most 3)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "library_seed.h"
#include "program_pipe.h"
#include "json/writer.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp/stdio_server.h"
#include "mcp/tools.h"
#include "platform/allocator.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using vorda::bench::Program;
using vorda::bench::status_mib;

fs::path build_dir() { return vorda::platform::current_exe().parent_path().parent_path(); }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const char* const kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
const char* const kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// `vorda --mcp` on the data folder, past its handshake.
std::unique_ptr<Program> start_server(const fs::path& appdata) {
  auto p = std::make_unique<Program>(std::vector<std::string>{(build_dir() / "vorda").string(), "--mcp"}, appdata);
  p->send(std::string(kInitialize) + "\n");
  p->read_line();
  p->send(std::string(kInitialized) + "\n");
  return p;
}

std::string tool_call(int id, const std::string& tool, const json& args) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
             .dump() +
         "\n";
}

// ---- each tool through the server against the same tool here ----

struct Tool {
  const char* name;
  vorda::mcp::ToolOutcome (*body)(const vorda::mcp::McpServer&, const json&);
  json args;
  int runs;  // calls each way: many for the tools that take a fraction of a millisecond
};

// A word in many notes' texts and titles (the most common of the vocabulary).
std::string common_word() { return vorda::bench::LibraryWords::word(0); }

const std::vector<Tool>& tools() {
  static const std::vector<Tool> t = {
      {"vorda_open_actions", vorda::mcp::tool_open_actions, json::object(), 5},
      {"vorda_graph", vorda::mcp::tool_graph, json::object(), 5},
      {"vorda_recent", vorda::mcp::tool_recent, {{"limit", 10}}, 500},
      {"vorda_search", vorda::mcp::tool_search, {{"query", common_word()}}, 5},
      {"vorda_projects", vorda::mcp::tool_projects, json::object(), 50},
      {"vorda_get_note", vorda::mcp::tool_get_note, {{"id", vorda::bench::library_note_id(7)}}, 500},
      // The shortest of them (a few hundred bytes of answer, tens of microseconds): what a pipe
      // round trip alone weighs against a short tool.
      {"vorda_live_context", vorda::mcp::tool_live_context, json::object(), 500},
  };
  return t;
}

// The shape of the library the tools and get_knowledge_graph are measured on.
constexpr vorda::bench::LibraryShape kToolShape = vorda::bench::LibraryShape::Spread;

struct Library {
  std::shared_ptr<vorda::store::Db> db;
  std::unique_ptr<vorda::mcp::McpServer> server;
  std::unique_ptr<Program> mcp;
  int next_id = 1;
};

Library& library(std::size_t notes) {
  static const bool kept = (vorda::platform::keep_freed_memory(), true);  // as each program does
  (void)kept;
  static std::map<std::size_t, Library> open;
  auto it = open.find(notes);
  if (it != open.end()) return it->second;
  const fs::path path = vorda::bench::library_db_path(notes, kToolShape);
  auto db = vorda::store::open_db(path);
  if (!db.ok()) throw std::runtime_error(db.error());
  Library lib;
  lib.db = *db;
  lib.server = vorda::mcp::new_mcp_server(vorda::mcp::audio_folder_for(path), lib.db);
  lib.mcp = start_server(vorda::bench::library_appdata(notes, kToolShape));
  return open.emplace(notes, std::move(lib)).first->second;
}

// One call of the tool through the library's server: the time from the request's first byte
// sent to the answer's last byte read.
double served_seconds(Library& lib, const Tool& tool, std::size_t* answer_bytes = nullptr) {
  const std::string request = tool_call(lib.next_id++, tool.name, tool.args);
  const auto start = Clock::now();
  lib.mcp->send(request);
  const std::string head = lib.mcp->read_line(answer_bytes, 256);
  const double s = seconds_since(start);
  if (head.find("\"result\"") == std::string::npos) throw std::runtime_error(head);
  return s;
}

void BM_Tool(benchmark::State& state, const Tool* tool) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  double line = 0;  // the answer made into its protocol line here, as the server does after the tool
  auto here = [&] {
    auto start = Clock::now();
    auto out = tool->body(*lib.server, tool->args);
    const double s = seconds_since(start);
    auto* answer = std::get_if<vorda::mcp::ToolAnswer>(&out);
    if (!answer || answer->failed) throw std::runtime_error(std::string(tool->name) + " failed");
    start = Clock::now();
    const vorda::mcp::AnswerLine parts = vorda::mcp::encode_tool_answer(7, std::move(*answer));
    benchmark::DoNotOptimize(parts.head.data());
    line += seconds_since(start);
    return s;
  };
  std::size_t answer_bytes = 0;
  auto through_server = [&] { return served_seconds(lib, *tool, &answer_bytes); };
  here();
  through_server();  // both warm, as in a process that has answered before
  line = 0;
  double in_process = 0, served = 0;
  const double server_cpu_before = vorda::bench::cpu_seconds(lib.mcp->pid());
  for (auto _ : state) {
    // In turn, so that a busy moment of the machine weighs on both.
    in_process += here();
    const double s = through_server();
    served += s;
    state.SetIterationTime(s);
  }
  const double server_cpu = vorda::bench::cpu_seconds(lib.mcp->pid()) - server_cpu_before;
  const auto runs = static_cast<double>(state.iterations());
  state.counters["in_process_ms"] = 1000 * in_process / runs;
  state.counters["server_cpu_ms"] = 1000 * server_cpu / runs;
  state.counters["x_server_cpu"] = server_cpu / in_process;
  state.counters["x_in_process"] = served / in_process;
  state.counters["line_ms"] = 1000 * line / runs;
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
  // The growth through the server over the library of a tenth the notes, the two called in
  // turn so that a busy moment of the machine weighs on both: the median of five pairs.
  if (state.range(0) >= 10000) {
    Library& smaller = library(static_cast<std::size_t>(state.range(0)) / 10);
    served_seconds(smaller, *tool);
    state.counters["growth"] =
        vorda::bench::median_ratio_in_turn(5, through_server, [&] { return served_seconds(smaller, *tool); });
  }
}

// A ping through the running server of the library: what every call costs before its tool runs.
void BM_Ping(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  auto round_trip = [&] {
    const std::string request = R"({"jsonrpc":"2.0","id":)" + std::to_string(lib.next_id++) + R"(,"method":"ping"})" "\n";
    const auto start = Clock::now();
    lib.mcp->send(request);
    const std::string answer = lib.mcp->read_line();
    const double s = seconds_since(start);
    if (answer.find("\"result\":{}") == std::string::npos) throw std::runtime_error(answer);
    return s;
  };
  round_trip();
  for (auto _ : state) state.SetIterationTime(round_trip());
}

// A request line through a child process that answers each line with `bytes` bytes at once.
void BM_Pipes(benchmark::State& state) {
  const std::string answer = std::string(static_cast<std::size_t>(state.range(0)) - 1, 'x') + "\n";
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {  // only calls that are safe after fork in a process with threads
    ::close(to_child[1]);  // the input ends when the parent closes its end
    ::close(from_child[0]);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(to_child[0], buf, sizeof buf);
      if (n <= 0) ::_exit(0);
      for (std::size_t done = 0; done < answer.size();) {
        const ssize_t w = ::write(from_child[1], answer.data() + done, answer.size() - done);
        if (w <= 0) ::_exit(1);
        done += static_cast<std::size_t>(w);
      }
    }
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  const std::string request = tool_call(1, "vorda_recent", {{"limit", 10}});
  std::string got;
  char buf[65536];
  auto round_trip = [&] {
    const auto start = Clock::now();
    if (::write(to_child[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("write");
    got.clear();
    while (got.empty() || got.back() != '\n') {
      const ssize_t n = ::read(from_child[0], buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the child ended");
      got.append(buf, static_cast<std::size_t>(n));
    }
    return seconds_since(start);
  };
  round_trip();
  for (auto _ : state) state.SetIterationTime(round_trip());
  ::close(to_child[1]);
  ::close(from_child[0]);
  ::waitpid(pid, nullptr, 0);
}

// The graph's answer turned into its protocol line here, without a pipe or a client: what the
// server adds to the tool ("x_tool": the tool and its line over the tool alone).
void BM_GraphLine(benchmark::State& state) {
  Library& lib = library(static_cast<std::size_t>(state.range(0)));
  double tool = 0, line = 0, encode = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto out = vorda::mcp::tool_graph(*lib.server, json::object());
    tool += seconds_since(start);
    start = Clock::now();
    auto* answer = std::get_if<vorda::mcp::ToolAnswer>(&out);
    if (!answer) throw std::runtime_error("vorda_graph failed");
    const vorda::mcp::AnswerLine parts = vorda::mcp::encode_tool_answer(7, std::move(*answer));
    encode += seconds_since(start);
    bytes = parts.head.size() + parts.tail.size();
    vorda::json::write_string_body(parts.text, 1u << 20, [&](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
      return true;
    });
    const double s = seconds_since(start);
    line += s;
    state.SetIterationTime(s);
  }
  state.counters["tool_ms"] = 1000 * tool / static_cast<double>(state.iterations());
  state.counters["x_tool"] = (tool + line) / tool;
  state.counters["envelope_ms"] = 1000 * encode / static_cast<double>(state.iterations());
  state.counters["line_MB"] = static_cast<double>(bytes) / 1e6;
}

// ---- memory ----

const std::string& big_query() {
  static const std::string q(15u << 20, 'x');
  return q;
}

// The request of 15 MiB: a search for its query (refused past the query's bounds), or
// vorda_recent with that text for its limit (refused with the reader's message, which quotes it:
// the answer is as large as the request).
std::string large_request(int id, bool echoed) {
  return echoed ? tool_call(id, "vorda_recent", {{"limit", big_query()}})
                : tool_call(id, "vorda_search", {{"query", big_query()}});
}

void BM_NeverReading(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(1000);
  const bool echoed = state.range(0) == 1;
  for (auto _ : state) {
    auto server = start_server(appdata);
    server->send(tool_call(0, "vorda_projects", json::object()));
    server->read_line();
    const double base = status_mib(server->pid(), "VmRSS:");
    constexpr int kRequests = 12;
    std::atomic<bool> all_sent{false};
    std::thread writer([&] {
      for (int i = 1; i <= kRequests; ++i) server->send(large_request(i, echoed));
      all_sent = true;
    });
    // Until everything is sent or the server has stopped reading (its input stays full).
    double peak = 0;
    for (int quiet = 0; !all_sent && quiet < 50;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const double now = status_mib(server->pid(), "VmHWM:");
      quiet = now == peak ? quiet + 1 : 0;
      peak = now;
    }
    const bool stopped_reading = !all_sent;
    state.counters["quiet_peak_MiB"] = peak;
    for (int i = 0; i < kRequests; ++i) server->read_line(nullptr, 256);
    writer.join();
    peak = std::max(peak, status_mib(server->pid(), "VmHWM:"));
    state.counters["base_MiB"] = base;
    state.counters["peak_MiB"] = peak;
    state.counters["stopped_reading"] = stopped_reading ? 1 : 0;
  }
}

void BM_LargeRequest(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(1000);
  const bool echoed = state.range(0) == 1;
  for (auto _ : state) {
    auto server = start_server(appdata);
    const double base = status_mib(server->pid(), "VmRSS:");
    const double base_peak = status_mib(server->pid(), "VmHWM:");
    const std::string request = large_request(1, echoed);
    const auto start = Clock::now();
    server->send(request);
    const std::string answer = server->read_line(nullptr, 4096);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    const double peak = status_mib(server->pid(), "VmHWM:");
    state.counters["request_MiB"] = static_cast<double>(request.size()) / (1 << 20);
    state.counters["base_MiB"] = base;
    state.counters["over_base_MiB"] = peak - base;
    state.counters["over_handshake_peak_MiB"] = peak - base_peak;
    if (answer.find(echoed ? "invalid type" : "too long") == std::string::npos)
      state.SkipWithError(answer.substr(0, 200).c_str());
  }
}

void BM_OverlongLine(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(1000);
  const std::string line = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")" +
                           std::string(4 * vorda::mcp::kMaxLineBytes, 'x') + "\"}}\n";
  for (auto _ : state) {
    auto server = start_server(appdata);
    server->send(tool_call(1, "vorda_projects", json::object()));
    server->read_line();
    const double base_peak = status_mib(server->pid(), "VmHWM:");
    const auto start = Clock::now();
    server->send(line);
    const std::string answer = server->read_line(nullptr, 256);
    state.SetIterationTime(seconds_since(start));
    state.counters["line_MiB"] = static_cast<double>(line.size()) / (1 << 20);
    state.counters["over_handshake_peak_MiB"] = status_mib(server->pid(), "VmHWM:") - base_peak;
    if (answer.find("-32700") == std::string::npos) state.SkipWithError(answer.substr(0, 200).c_str());
  }
}

// The server after the largest answer of the library (the task board of its notes), then after
// it has had nothing to do for a while: "busy_MiB" its size right after the answer, "idle_MiB"
// once the idle step has handed the freed memory back (the goal under 128).
void BM_Idle(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto server = start_server(appdata);
    server->send(tool_call(1, "vorda_open_actions", json::object()));
    server->read_line(nullptr, 256);
    state.counters["busy_MiB"] = status_mib(server->pid(), "VmRSS:");
    state.counters["peak_MiB"] = status_mib(server->pid(), "VmHWM:");
    std::this_thread::sleep_for(vorda::mcp::ConnectionOptions{}.idle_after + std::chrono::seconds(2));
    state.counters["idle_MiB"] = status_mib(server->pid(), "VmRSS:");
  }
}

void BM_HugeQuery(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(static_cast<std::size_t>(state.range(0)));
  auto server = start_server(appdata);
  std::string query;
  for (int i = 0; i < 256000; ++i) query += i ? " a" : "a";
  int id = 1;
  for (auto _ : state) {
    const auto start = Clock::now();
    server->send(tool_call(id++, "vorda_search", {{"query", query}}));
    const std::string answer = server->read_line(nullptr, 4096);
    state.SetIterationTime(seconds_since(start));
    if (answer.find("too long") == std::string::npos) state.SkipWithError(answer.substr(0, 200).c_str());
  }
}

void BM_InputEnd(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(1000);
  const fs::path db_path = appdata / "app.vorda" / "vorda.db";
  for (auto _ : state) {
    auto server = start_server(appdata);
    // Another process's writer holds the database: a note saved waits for it.
    auto other = vorda::store::open_db(db_path);
    if (!other.ok()) throw std::runtime_error(other.error());
    (void)(*other)->run([](vorda::store::Conn& c) -> vorda::Status {
      c.execute_batch("BEGIN IMMEDIATE");
      return {};
    });
    server->send(tool_call(1, "vorda_save_note", {{"title", "Held"}, {"summary", "waits for the lock"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request under way
    const auto start = Clock::now();
    server->close_input();
    server->wait();
    state.SetIterationTime(seconds_since(start));
    (void)(*other)->run([](vorda::store::Conn& c) -> vorda::Status {
      c.execute_batch("ROLLBACK");
      return {};
    });
  }
}

void BM_KnowledgeGraph(benchmark::State& state) {
  const fs::path appdata = vorda::bench::library_appdata(static_cast<std::size_t>(state.range(0)), kToolShape);
  for (auto _ : state) {
    const auto start = Clock::now();
    Program p({(build_dir() / "vorda-dev").string(), "invoke", "get_knowledge_graph", "{}"}, appdata);
    p.close_input();
    // The peak read while the answer comes (the process's own high-water mark).
    std::size_t answer = 0;
    double peak = 0;
    std::thread sampler([&] {
      while (answer == 0) {
        peak = std::max(peak, status_mib(p.pid(), "VmHWM:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::size_t length = 0;
    p.read_line(&length, 64);
    answer = length;
    sampler.join();
    peak = std::max(peak, status_mib(p.pid(), "VmHWM:"));
    p.wait();
    state.SetIterationTime(seconds_since(start));
    state.counters["answer_MB"] = static_cast<double>(answer) / 1e6;
    state.counters["peak_MB"] = peak * 1.048576;
    state.counters["x_answer"] = peak * 1048576.0 / static_cast<double>(answer);
  }
}

const bool registered = [] {
  for (const Tool& t : tools()) {
    benchmark::RegisterBenchmark((std::string("tool/") + t.name).c_str(), BM_Tool, &t)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Iterations(t.runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK(BM_Ping)
    ->Name("ping")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipes)
    ->Name("pipes")
    ->Arg(64)
    ->Arg(5139)
    ->Arg(7034)
    ->Iterations(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Arg 0: 15 MiB searches, refused in a few words; 1: requests whose refusals quote them whole.
BENCHMARK(BM_GraphLine)->Name("graph_line")->Arg(100000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeverReading)->Name("never_reading")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeRequest)
    ->Name("large_request")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlongLine)
    ->Name("overlong_line")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle)->Name("idle")->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeQuery)->Name("huge_query")->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputEnd)->Name("input_end")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnowledgeGraph)
    ->Name("knowledge_graph")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
