// A stand-in for llama.cpp's `llama-server` in tests. It takes the real command line (an
// unknown option, a missing value or a missing `-m` file fails as the real server does),
// listens on --host/--port, answers /health with 503 while it "loads" and 200 after,
// /completion as JSON or server-sent events and /v1/embeddings in the real shapes, and
// refuses those two with 401 without the key of --api-key-file. `--list-devices` prints the
// devices (none but the CPU, which it leaves out) and exits 0; `--override-tensor` fails with
// "unknown buffer type" unless it names "CPU" and a CPU backend loaded (where CPU backend
// modules "libggml-cpu-*.so" lie beside it, one of them must open as ggml opens them).
//
// Like the real server it counts tokens and refuses what does not fit: a prompt of at least
// -c tokens gets 400 "request (N tokens) exceeds the available context size (C tokens), try
// increasing it"; an embedding input of more than -ub tokens (512 unless given) gets 500
// "input (N tokens) is too large to process. increase the physical batch size (current batch
// size: B)". POST /tokenize answers {"tokens": [...]} by the same count, GET /props the context
// in "default_generation_settings.n_ctx" (-c, or "nCtxTrain" when that is smaller), and a
// final answer carries "tokens_evaluated", the prompt's count. Its tokenizer: a run
// of ASCII letters or digits is one token, any other character that is not white space is
// "tokensPerChar" tokens (1 unless steered), and the special tokens add 2 (embeddings, or
// /tokenize with "add_special").
//
// A test steers it with "fake-llama.json" beside the executable (every key optional):
//   {"loadMs": 100, "neverHealthy": false, "exitCode": null, "signal": null, "exitAfterMs": 100,
//    "dim": 768, "dataEmpty": false, "element": <a JSON value put first in each vector>,
//    "reply": "OK", "sse": <the whole streamed body, sent as it is>,
//    "vectors": [[NEEDLE, [numbers]], ...]: an input holding NEEDLE gets those numbers (the
//    first entry that matches; zeros fill up to "dim") instead of its own made-up vector,
//    "tokensPerChar": 1, "stopType": "eos", "truncated": false (the final answer's marks),
//    "nCtxTrain": the model's training context (none: no cap), "tokenizeShare": the share of
//    its count /tokenize answers (1 unless steered: a tokenizer that undercounts),
//    "streamError": {"after": N, "message": TEXT}: a stream sends N pieces, then ends with
//    the real server's error event (data: {"error": {"code": 500, "message": TEXT, ...}})}
// "fake-llama-reply.json" beside it ({"reply": ..., "sse": ...}), when present, is read again
// on every /completion and overrides those two keys, so one running server can give each
// test its own canned reply.
// It reads what it did beside it: "fake-llama-argv.log" (one JSON array of the arguments
// per start) and "fake-llama-requests.log" (one JSON object per request: path,
// authorization, body; a completion's also its prompt's count "n_prompt" and "n_ctx").
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::fakes::read_json_object;
using vorda::fakes::self_dir;

namespace {

std::mutex g_log_mu;
void append_line(const fs::path& file, const std::string& line) {
  std::lock_guard lock(g_log_mu);
  vorda::fakes::append_line(file, line);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

bool ascii_word_char(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The token count of the fake tokenizer (see above), without special tokens.
int count_tokens(const std::string& text, int per_char) {
  int n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (ascii_word_char(c)) {
      while (i < text.size() && ascii_word_char(static_cast<unsigned char>(text[i]))) ++i;
      ++n;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
    } else {
      std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      i += len;
      n += c < 0x80 ? 1 : per_char;
    }
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = self_dir();
  json control = read_json_object(dir / "fake-llama.json");
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  append_line(dir / "fake-llama-argv.log", args.dump());

  static const std::set<std::string> with_value = {"-m", "--model", "--host", "--port", "-c", "--ctx-size", "-ngl",
                                                    "--n-gpu-layers", "--main-gpu", "-mg", "-fa", "--flash-attn",
                                                    "--cache-type-k", "-ctk", "--cache-type-v", "-ctv", "-b",
                                                    "--batch-size", "-ub", "--ubatch-size", "--api-key-file",
                                                    "--api-key", "-np", "--parallel"};
  static const std::set<std::string> flags = {"--embeddings", "--embedding"};
  std::map<std::string, std::string> opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (flags.count(a)) {
      opt[a] = "1";
    } else if (with_value.count(a)) {
      if (i + 1 >= argc) return fail("error: expected value for argument: " + a);
      opt[a] = argv[++i];
    } else if (a == "-ot" || a == "--override-tensor") {
      // Read as it comes, as the real server does: the buffer types are those of the
      // backends ggml loaded, the CPU one among them only when a CPU module loaded (or
      // the folder holds none: a build with the CPU backend linked in).
      if (i + 1 >= argc) return fail("error: expected value for argument: " + a);
      const std::string value = argv[++i];
      bool modules = false;
      const bool cpu = !vorda::fakes::load_cpu_backend(dir, modules).empty() || !modules;
      for (std::size_t from = 0; from <= value.size();) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        const std::string one = value.substr(from, comma - from);
        const auto eq = one.find('=');
        if (eq == std::string::npos) return fail("error while handling argument \"" + a + "\": invalid value");
        if (one.substr(eq + 1) != "CPU" || !cpu) {
          std::printf("Available buffer types:\n%s", cpu ? "  CPU\n" : "");
          std::fflush(stdout);
          return fail("error while handling argument \"" + a + "\": unknown buffer type\n");
        }
        from = comma + 1;
      }
    } else if (a == "--list-devices") {
      std::printf("Available devices:\n  (none)\n");
      return 0;
    } else {
      return fail("error: invalid argument: " + a);
    }
  }
  auto get = [&](const std::string& a, const std::string& b, const std::string& def) {
    if (opt.count(a)) return opt[a];
    if (opt.count(b)) return opt[b];
    return def;
  };
  const std::string model = get("-m", "--model", "");
  if (model.empty() || !fs::is_regular_file(model))
    return fail("gguf_init_from_file: failed to open GGUF file '" + model + "'\nllama_model_load: error loading model");
  std::string key;
  if (opt.count("--api-key-file")) {
    std::ifstream in(opt["--api-key-file"]);
    if (!in) return fail("error: failed to open api key file: " + opt["--api-key-file"]);
    std::getline(in, key);
  } else if (opt.count("--api-key")) {
    key = opt["--api-key"];
  }
  const bool embeddings = opt.count("--embeddings") || opt.count("--embedding");

  const int exit_after = control.value("exitAfterMs", 100);
  if (control.contains("exitCode") && control["exitCode"].is_number_integer()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
    std::_Exit(control["exitCode"].get<int>());
  }
  if (control.contains("signal") && control["signal"].is_number_integer()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(exit_after));
    std::signal(control["signal"].get<int>(), SIG_DFL);
    std::raise(control["signal"].get<int>());
  }

  const auto started = std::chrono::steady_clock::now();
  const int load_ms = control.value("loadMs", 100);
  const bool never_healthy = control.value("neverHealthy", false);
  const int dim = control.value("dim", 768);
  const std::string default_reply = control.value("reply", std::string("OK"));
  const int per_char = control.value("tokensPerChar", 1);
  const int n_ctx = std::stoi(get("-c", "--ctx-size", "4096"));
  const int n_batch = std::stoi(get("-b", "--batch-size", "2048"));
  const int n_ubatch = std::min(n_batch, std::stoi(get("-ub", "--ubatch-size", "512")));
  // The context one request has: -c, capped at the model's training context when the test gives
  // one ("nCtxTrain"), as the real server caps it.
  const int slot_ctx = control.contains("nCtxTrain") && control["nCtxTrain"].is_number_integer()
                           ? std::min(n_ctx, control["nCtxTrain"].get<int>())
                           : n_ctx;

  httplib::Server server;
  auto loaded = [&] {
    return !never_healthy && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(load_ms);
  };
  auto log_request = [&](const httplib::Request& req, json extra = json::object()) {
    json line = {{"path", req.path}, {"authorization", req.get_header_value("Authorization")}, {"body", req.body}};
    line.update(extra);
    append_line(dir / "fake-llama-requests.log", line.dump());
  };
  auto error = [](httplib::Response& res, int code, const std::string& message, const std::string& type,
                  json extra = json::object()) {
    res.status = code;
    json e = {{"code", code}, {"message", message}, {"type", type}};
    e.update(extra);
    res.set_content(json{{"error", e}}.dump(), "application/json");
  };
  auto authorized = [&](const httplib::Request& req, httplib::Response& res) {
    if (key.empty() || req.get_header_value("Authorization") == "Bearer " + key) return true;
    error(res, 401, "Invalid API Key", "authentication_error");
    return false;
  };

  server.Get("/health", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    if (!loaded()) return error(res, 503, "Loading model", "unavailable_error");
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/completion", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    const bool readable = !body.is_discarded() && body.is_object();
    const int n_prompt = readable ? count_tokens(body.value("prompt", std::string()), per_char) + 1 : 0;
    log_request(req, {{"n_prompt", n_prompt}, {"n_ctx", slot_ctx}});
    if (!authorized(req, res)) return;
    if (!loaded()) return error(res, 503, "Loading model", "unavailable_error");
    if (!readable) return error(res, 400, "Invalid JSON", "invalid_request_error");
    if (n_prompt >= slot_ctx)
      return error(res, 400,
                   "request (" + std::to_string(n_prompt) + " tokens) exceeds the available context size (" +
                       std::to_string(slot_ctx) + " tokens), try increasing it",
                   "exceed_context_size_error", {{"n_prompt_tokens", n_prompt}, {"n_ctx", slot_ctx}});
    json final_marks = {{"stop_type", control.value("stopType", std::string("eos"))},
                        {"truncated", control.value("truncated", false)},
                        {"tokens_evaluated", n_prompt}};
    json canned = control;
    std::string reply = default_reply;
    {
      std::ifstream in(dir / "fake-llama-reply.json");
      json override_reply = in ? json::parse(in, nullptr, false) : json();
      if (override_reply.is_object()) {
        if (override_reply.contains("reply") && override_reply["reply"].is_string())
          reply = override_reply["reply"].get<std::string>();
        canned.erase("sse");
        if (override_reply.contains("sse")) canned["sse"] = override_reply["sse"];
      }
    }
    if (body.value("stream", false)) {
      if (canned.contains("sse") && canned["sse"].is_string())
        return res.set_content(canned["sse"].get<std::string>(), "text/event-stream");
      std::string sse;
      const json fail = control.value("streamError", json());
      const std::size_t fail_after = fail.is_object() ? fail.value("after", 0) : SIZE_MAX;
      std::size_t pieces = 0;
      for (std::size_t i = 0; i < reply.size(); i += 2, ++pieces) {
        if (pieces == fail_after) break;
        sse += "data: " + json{{"content", reply.substr(i, 2)}, {"stop", false}}.dump() + "\n\n";
      }
      if (fail.is_object()) {
        sse += "data: " +
               json{{"error", {{"code", 500}, {"message", fail.value("message", std::string("failed"))},
                               {"type", "server_error"}}}}
                   .dump() +
               "\n\n";
      } else {
        json last = {{"content", ""}, {"stop", true}};
        last.update(final_marks);
        sse += "data: " + last.dump() + "\n\n";
      }
      res.set_content(sse, "text/event-stream");
      return;
    }
    json answer = {{"content", reply}, {"stop", true}, {"tokens_predicted", 1}};
    answer.update(final_marks);
    res.set_content(answer.dump(), "application/json");
  });
  server.Post("/v1/embeddings", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    if (!authorized(req, res)) return;
    if (!embeddings) return error(res, 501, "This server does not support embeddings.", "not_supported_error");
    if (!loaded()) return error(res, 503, "Loading model", "unavailable_error");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("input"))
      return error(res, 400, "\"input\" must be provided", "invalid_request_error");
    json inputs = body["input"].is_array() ? body["input"] : json::array({body["input"]});
    for (const auto& in : inputs) {
      const int n = count_tokens(in.is_string() ? in.get<std::string>() : in.dump(), per_char) + 2;
      if (n > n_ubatch)
        return error(res, 500,
                     "input (" + std::to_string(n) +
                         " tokens) is too large to process. increase the physical batch size (current batch size: " +
                         std::to_string(n_ubatch) + ")",
                     "server_error");
    }
    json data = json::array();
    if (!control.value("dataEmpty", false)) {
      for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string text = inputs[n].is_string() ? inputs[n].get<std::string>() : inputs[n].dump();
        std::size_t h = std::hash<std::string>{}(text);
        json v = json::array();
        const json* chosen = nullptr;
        if (control.contains("vectors") && control["vectors"].is_array()) {
          for (const auto& entry : control["vectors"]) {
            if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_array() &&
                text.find(entry[0].get<std::string>()) != std::string::npos) {
              chosen = &entry[1];
              break;
            }
          }
        }
        for (int i = 0; i < dim; ++i) {
          if (chosen) {
            v.push_back(static_cast<std::size_t>(i) < chosen->size() ? (*chosen)[i] : json(0.0));
          } else {
            v.push_back(std::sin(static_cast<double>((h % 1000) + i)) * 0.5);
          }
        }
        if (control.contains("element") && dim > 0) v[0] = control["element"];
        data.push_back({{"object", "embedding"}, {"index", n}, {"embedding", v}});
      }
    }
    res.set_content(json{{"model", fs::path(model).filename().string()},
                         {"object", "list"},
                         {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}},
                         {"data", data}}
                        .dump(),
                    "application/json");
  });
  server.Get("/props", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    if (!loaded()) return error(res, 503, "Loading model", "unavailable_error");
    res.set_content(json{{"default_generation_settings", {{"n_ctx", slot_ctx}, {"params", json::object()}}},
                         {"total_slots", std::stoi(get("-np", "--parallel", "1"))},
                         {"model_path", model}}
                        .dump(),
                    "application/json");
  });
  server.Post("/tokenize", [&](const httplib::Request& req, httplib::Response& res) {
    log_request(req);
    if (!authorized(req, res)) return;
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("content") || !body["content"].is_string())
      return error(res, 400, "\"content\" must be provided", "invalid_request_error");
    int n = count_tokens(body["content"].get<std::string>(), per_char) + (body.value("add_special", false) ? 2 : 0);
    // A tokenizer that undercounts, as one that differs from the model's would.
    if (control.contains("tokenizeShare") && control["tokenizeShare"].is_number())
      n = static_cast<int>(n * control["tokenizeShare"].get<double>());
    json tokens = json::array();
    for (int i = 0; i < n; ++i) tokens.push_back(100 + i % 1000);
    res.set_content(json{{"tokens", tokens}}.dump(), "application/json");
  });
  const std::string host = get("--host", "--host", "127.0.0.1");
  const int port = std::stoi(get("--port", "--port", "8080"));
  if (!server.listen(host, port)) return fail("couldn't bind HTTP server socket, hostname: " + host + ", port: " + std::to_string(port));
  return 0;
}
