// A stand-in for llama.cpp's `llama-server` in tests. It takes the real command line (an
// unknown option, a missing value or a missing `-m` file fails as the real server does),
// listens on --host/--port, answers /health with 503 while it "loads" and 200 after,
// /completion as JSON or server-sent events and /v1/embeddings in the real shapes, and
// refuses those two with 401 without the key of --api-key-file.
//
// A test steers it with "fake-llama.json" beside the executable (every key optional):
//   {"loadMs": 100, "neverHealthy": false, "exitCode": null, "signal": null, "exitAfterMs": 100,
//    "dim": 768, "dataEmpty": false, "element": <a JSON value put first in each vector>,
//    "reply": "OK", "sse": <the whole streamed body, sent as it is>,
//    "vectors": [[NEEDLE, [numbers]], ...]: an input holding NEEDLE gets those numbers (the
//    first entry that matches; zeros fill up to "dim") instead of its own made-up vector}
// "fake-llama-reply.json" beside it ({"reply": ..., "sse": ...}), when present, is read again
// on every /completion and overrides those two keys, so one running server can give each
// test its own canned reply.
// It reads what it did beside it: "fake-llama-argv.log" (one JSON array of the arguments
// per start) and "fake-llama-requests.log" (one JSON object per request: path,
// authorization, body).
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
                                                    "--api-key"};
  static const std::set<std::string> flags = {"--embeddings", "--embedding"};
  std::map<std::string, std::string> opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (flags.count(a)) {
      opt[a] = "1";
    } else if (with_value.count(a)) {
      if (i + 1 >= argc) return fail("error: expected value for argument: " + a);
      opt[a] = argv[++i];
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

  httplib::Server server;
  auto loaded = [&] {
    return !never_healthy && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(load_ms);
  };
  auto log_request = [&](const httplib::Request& req) {
    json line = {{"path", req.path}, {"authorization", req.get_header_value("Authorization")}, {"body", req.body}};
    append_line(dir / "fake-llama-requests.log", line.dump());
  };
  auto error = [](httplib::Response& res, int code, const std::string& message, const std::string& type) {
    res.status = code;
    res.set_content(json{{"error", {{"code", code}, {"message", message}, {"type", type}}}}.dump(), "application/json");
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
    log_request(req);
    if (!authorized(req, res)) return;
    if (!loaded()) return error(res, 503, "Loading model", "unavailable_error");
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error(res, 400, "Invalid JSON", "invalid_request_error");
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
      for (std::size_t i = 0; i < reply.size(); i += 2)
        sse += "data: " + json{{"content", reply.substr(i, 2)}, {"stop", false}}.dump() + "\n\n";
      sse += "data: " + json{{"content", ""}, {"stop", true}}.dump() + "\n\n";
      res.set_content(sse, "text/event-stream");
      return;
    }
    res.set_content(json{{"content", reply}, {"stop", true}, {"tokens_predicted", 1}}.dump(), "application/json");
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
  const std::string host = get("--host", "--host", "127.0.0.1");
  const int port = std::stoi(get("--port", "--port", "8080"));
  if (!server.listen(host, port)) return fail("couldn't bind HTTP server socket, hostname: " + host + ", port: " + std::to_string(port));
  return 0;
}
