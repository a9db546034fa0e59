// A stand-in for whisper.cpp's `whisper-server` in tests. It takes the real command line
// (-m MODEL, --host, --port, -l LANG, -t N, -ng; an unknown option, a missing value or a
// missing model file fails as the real server does), listens on --host/--port, answers
// GET /health with 503 while it "loads" and {"status":"ok"} after, and POST /inference
// (multipart form data: "file" a 16 kHz mono 16-bit WAV, "response_format", "temperature",
// "language", "prompt", "no_timestamps", "token_timestamps") with {"text": ...} in the real
// shape: the segments' texts, each followed by "\n". Like the real server (v1.9) it times
// every token unless "no_timestamps" is true or "token_timestamps" false, and then cuts the
// text into segments of at most 60 characters at token boundaries, inside words (its
// tokens: each word, with the blank before it, in pieces of at most 5 characters). A bad
// upload gets status 400 with the real server's "Invalid request" (text/plain: its error
// handler replaces the handler's own body).
//
// A test steers it with "fake-whisper-server.json" beside the executable, read again on
// every request (every key optional):
//   {"text": " hello world", "loadMs": 0, "failStart": false, "exitCode": 1,
//    "status": 200, "body": null, "sleepMs": 0, "dieOnRequest": false, "dieOnce": false}
// "failStart" makes a start exit with "exitCode" before listening; "body" (text) is sent as
// it is instead of the JSON answer, with "status"; "dieOnRequest" ends the process (signal
// 9) when a request arrives, before answering; "dieOnce" does so only while the file
// "fake-whisper-server-died" beside it is missing, and writes it first.
// It writes what it did beside it: "fake-whisper-server-argv.log" (one JSON array of the
// arguments per start) and "fake-whisper-server-requests.log" (one JSON object per request:
// samples, prompt, response_format, language).
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::fakes::is_speech_wav;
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

bool truthy(const std::string& s) { return s == "true" || s == "1" || s == "yes" || s == "y"; }

// The text as the real server gives it with token timestamps on: segments of at most 60
// characters, cut at the fake's token boundaries.
std::string wrapped(const std::string& text) {
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ') ++end;
    for (std::size_t p = start; p < end;) {
      std::size_t len = std::min<std::size_t>(p == start ? (i - start) + 5 : 5, end - p);
      tokens.push_back(text.substr(p, len));
      p += len;
    }
    i = end;
  }
  std::string out, segment;
  for (const std::string& t : tokens) {
    if (!segment.empty() && segment.size() + t.size() > 60) {
      out += segment + "\n";
      segment.clear();
    }
    segment += t;
  }
  if (!segment.empty()) out += segment + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = self_dir();
  std::vector<std::string> args(argv + 1, argv + argc);
  append_line(dir / "fake-whisper-server-argv.log", json(args).dump());
  std::string model, host = "127.0.0.1";
  int port = 8080;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (a == "-m" || a == "--model" || a == "--host" || a == "--port" || a == "-l" || a == "--language" || a == "-t" ||
        a == "--threads") {
      const std::string* v = value();
      if (!v) return fail("error: missing value for " + a);
      if (a == "-m" || a == "--model") model = *v;
      if (a == "--host") host = *v;
      if (a == "--port") port = std::atoi(v->c_str());
    } else if (a == "-ng" || a == "--no-gpu") {
    } else {
      return fail("error: unknown argument: " + a);
    }
  }
  std::error_code ec;
  if (model.empty() || !fs::is_regular_file(model, ec)) return fail("error: failed to initialize whisper context");
  json s = read_json_object(self_dir() / "fake-whisper-server.json");
  if (s.value("failStart", false)) return s.value("exitCode", 1);
  const int load_ms = s.value("loadMs", 0);
  const auto loaded_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(load_ms);

  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (std::chrono::steady_clock::now() < loaded_at) {
      res.status = 503;
      res.set_content(R"({"status":"loading model"})", "application/json");
      return;
    }
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/inference", [&](const httplib::Request& req, httplib::Response& res) {
    json st = read_json_object(self_dir() / "fake-whisper-server.json");
    if (st.value("dieOnRequest", false)) ::kill(::getpid(), SIGKILL);
    if (st.value("dieOnce", false) && !fs::exists(dir / "fake-whisper-server-died")) {
      std::ofstream(dir / "fake-whisper-server-died") << "died\n";
      ::kill(::getpid(), SIGKILL);
    }
    if (int ms = st.value("sleepMs", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    json logged{{"samples", nullptr}};
    for (const char* f : {"prompt", "response_format", "language", "temperature", "no_timestamps"}) {
      logged[f] = req.has_file(f) ? json(req.get_file_value(f).content) : json(nullptr);
    }
    auto invalid = [&] {
      append_line(dir / "fake-whisper-server-requests.log", logged.dump());
      res.status = 400;
      res.set_content("Invalid request", "text/plain");
    };
    if (!req.has_file("file")) return invalid();
    const std::string wav = req.get_file_value("file").content;
    if (!is_speech_wav(wav)) return invalid();
    const bool no_timestamps = req.has_file("no_timestamps") && truthy(req.get_file_value("no_timestamps").content);
    const bool token_timestamps = req.has_file("token_timestamps") ? truthy(req.get_file_value("token_timestamps").content)
                                                                     : !no_timestamps;
    logged["samples"] = (wav.size() - 44) / 2;
    append_line(dir / "fake-whisper-server-requests.log", logged.dump());
    if (st.contains("body") && st["body"].is_string()) {
      res.status = st.value("status", 200);
      res.set_content(st["body"].get<std::string>(), "application/json");
      return;
    }
    res.status = st.value("status", 200);
    const std::string said = st.value("text", std::string(" hello world"));
    res.set_content(json{{"text", token_timestamps ? wrapped(said) : said + "\n"}}.dump(), "application/json");
  });
  if (!server.listen(host, port)) return fail("error: couldn't bind to server socket");
  return 0;
}
