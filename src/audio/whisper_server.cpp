/*
 * Keeps a speech server running as a child process on loopback and sends it clips over HTTP.
 * transcribe() encodes the samples, makes sure through ensure_started() that a server is up, and
 * lets post() send the request and tidy the answer; if the server turns out to have died, both
 * steps are repeated once. mu_ guards the child, its port and the time of last use, and is held
 * for a whole request, so requests run one after another. A background thread ends the server
 * after a spell without use, and the next request starts it anew.
 */
#include "audio/whisper_server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <random>

#include "audio/pcm.h"
#include "audio/whisper.h"
#include "dictation/apply.h"
#include "dictation/context_names.h"
#include "engines/local_servers.h"
#include "engines/whisper_setup.h"
#include "net/http_client.h"
#include "platform/sockets.h"
#include "runtime/data_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vorda::audio {

namespace {

using Clock = std::chrono::steady_clock;

std::string random_boundary() {
  // One generator per thread, so drawing needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("vorda-{:016x}{:016x}", rng(), rng());
}

std::string url(std::uint16_t port, std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", port, path); }

}  // namespace

// Each part opens with a boundary line and ends in CRLF, and the last boundary carries two more
// dashes; a multipart parser relies on these to find where the WAV bytes stop.
std::string inference_body(const std::vector<std::uint8_t>& wav, const std::string& prompt, const std::string& boundary) {
  std::string body;
  body.reserve(wav.size() + 1024);
  auto field = [&](std::string_view name, std::string_view value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value;
    body += "\r\n";
  };
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"speech.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body.append(reinterpret_cast<const char*>(wav.data()), wav.size());
  body += "\r\n";
  field("response_format", "json");
  field("temperature", "0.0");
  field("language", "en");
  // Without this the server times every token and cuts its text into lines of 60
  // characters at token boundaries, inside words ("organ" / "ization").
  field("no_timestamps", "true");
  if (!prompt.empty()) field("prompt", prompt);
  body += "--" + boundary + "--\r\n";
  return body;
}

Result<std::string> inference_text(std::string_view body) {
  nlohmann::json v = nlohmann::json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return err("whisper-server answered something that is not JSON");
  // Looked at before the text, so an answer holding both counts as a failure. An error that is not
  // a string is passed on as its JSON.
  if (auto e = v.find("error"); e != v.end()) {
    return err("whisper-server: " + (e->is_string() ? e->get<std::string>() : e->dump()));
  }
  auto t = v.find("text");
  if (t == v.end() || !t->is_string()) return err("whisper-server answered without a text");
  return t->get<std::string>();
}

Result<fs::path> whisper_server_path() {
  return runtime::resolve_resource(std::string("bin/") + runtime::kWhisperFolder + "/" + kWhisperServerProgram);
}
Result<fs::path> whisper_model_path() {
  return runtime::resolve_resource(std::string("models/") + engines::kWhisperModelFile);
}
bool speech_engine_ready() { return whisper_server_path().ok() && whisper_model_path().ok(); }

// Only the idle thread starts here; the server process waits for the first transcribe(), which is
// also when missing files are noticed.
WhisperServer::WhisperServer(fs::path program, fs::path model, WhisperServerOptions options)
    : program_(std::move(program)), model_(std::move(model)), options_(options) {
  idle_thread_ = std::thread([this] { idle_loop(); });
}

// The idle thread uses the child and both mutexes, so it is joined before the members go. closing_
// is set under idle_mu_, so the change cannot slip in between the thread's test and its wait.
WhisperServer::~WhisperServer() {
  {
    std::lock_guard lock(idle_mu_);
    closing_ = true;
  }
  idle_cv_.notify_all();
  if (idle_thread_.joinable()) idle_thread_.join();
  stop();
}

std::vector<std::string> WhisperServer::args(std::uint16_t port, bool gpu) const {
  std::vector<std::string> a{"-m", model_.string(), "--host", "127.0.0.1", "--port", std::to_string(port),
                             "-l", "en", "-t", "8"};
  if (!gpu) a.emplace_back("-ng");
  return a;
}

// Waits for mu_, so a request under way finishes first. A later transcribe() starts a new server.
void WhisperServer::stop() {
  std::lock_guard lock(mu_);
  if (child_) {
    child_->kill_and_wait();
    child_.reset();
    log::get("speech")->debug("speech server ended");
  }
}

bool WhisperServer::running() {
  std::lock_guard lock(mu_);
  return child_ && child_->running();
}

std::optional<pid_t> WhisperServer::pid() {
  std::lock_guard lock(mu_);
  if (child_ && child_->running()) return child_->pid();
  return std::nullopt;
}

// Counts launched processes, including those that then failed to become healthy.
int WhisperServer::starts() const {
  std::lock_guard lock(mu_);
  return starts_;
}

// The port of the latest launch; it is not cleared when that server ends.
std::uint16_t WhisperServer::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

// Under mu_.
std::optional<TranscribeError> WhisperServer::ensure_started() {
  if (child_ && child_->running()) return std::nullopt;
  if (child_) {
    const int status = child_->wait();
    log::get("speech")->warn("speech server had ended (status {})", status);
    child_.reset();
  }
  if (!cleaned_stale_) {
    // A server left behind by an earlier run of vorda that did not end cleanly.
    cleaned_stale_ = true;
    const int ended = platform::end_processes_in(program_.parent_path(), kWhisperServerProgram);
    if (ended > 0) log::get("speech")->info("ended {} stale speech server(s)", ended);
  }
  std::error_code ec;
  if (!fs::is_regular_file(program_, ec)) {
    return TranscribeError{RunFailure::Start, "whisper-server not found in " + program_.parent_path().string()};
  }
  if (!fs::is_regular_file(model_, ec)) return TranscribeError{RunFailure::Start, "bad model path"};
  std::uint16_t port = options_.port;
  // The port is free only at the moment of asking: another program may bind it before the server
  // does, which the socket check below detects.
  if (port == 0) {
    auto p = platform::free_loopback_port();
    if (!p) return TranscribeError{RunFailure::Start, "no free loopback port for whisper-server"};
    port = *p;
  }
  // Decided at launch and kept for the life of this process: a chat server that comes up later
  // does not move it off the graphics card.
  const bool gpu = !engines::llama_server_healthy(options_.chat_port);
  std::vector<std::string> argv{program_.string()};
  auto a = args(port, gpu);
  argv.insert(argv.end(), a.begin(), a.end());
  platform::ProcessOptions po;
  po.env = {platform::library_path_env(program_.parent_path())};
  auto child = platform::ChildProcess::start(argv, po);
  if (!child) return TranscribeError{RunFailure::Start, "Failed to run whisper-server: " + child.error()};
  child_ = std::move(*child);
  port_ = port;
  ++starts_;
  log::get("speech")->debug("speech server starting on port {} (pid {})", port, child_->pid());

  const auto begin = Clock::now();
  for (;;) {
    if (!child_->running()) {
      const int status = child_->wait();
      child_.reset();
      return TranscribeError{RunFailure::Start, fmt::format("whisper-server exited during startup (status {})", status)};
    }
    const auto inodes = platform::listening_socket_inodes(port);
    if (!inodes.empty()) {
      // Without this check a clip could go to whichever program listens on the port.
      if (!platform::process_holds_socket(child_->pid(), inodes)) {
        child_->kill_and_wait();
        child_.reset();
        return TranscribeError{RunFailure::Start, fmt::format("whisper-server port {} is taken by another program", port)};
      }
      // Another status or no answer means one more round. The limit is tested after this call, so
      // a start can overrun start_limit by roughly the 1.5 s allowed here.
      auto health = net::send(net::Request::get(url(port, "/health")).timeout(std::chrono::milliseconds(1500)));
      // A server of an older release has no /health: once it listens, its model is loaded.
      if (health && (health->status == 200 || health->status == 404)) return std::nullopt;
    }
    if (Clock::now() - begin >= options_.start_limit) {
      child_->kill_and_wait();
      child_.reset();
      return TranscribeError{RunFailure::Start, "whisper-server did not become healthy in time"};
    }
    std::this_thread::sleep_for(options_.poll_interval);
  }
}

// Under mu_. `refused` is set when nothing answered at all (the server is gone).
std::optional<TranscribeError> WhisperServer::post(const std::vector<std::uint8_t>& wav, std::string& text,
                                                   bool& refused) {
  refused = false;
  // The boundary must not occur in the audio, or the part would be cut short there; a new one is
  // drawn until it is absent.
  std::string boundary = random_boundary();
  const std::string_view raw(reinterpret_cast<const char*>(wav.data()), wav.size());
  while (raw.find(boundary) != std::string_view::npos) boundary = random_boundary();
  net::Request req;
  req.method = "POST";
  req.url = url(port_, "/inference");
  req.body = inference_body(wav, dictation::names_prompt(), boundary);
  req.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  req.time_limit = options_.request_limit;
  req.max_body_bytes = 4u << 20;
  auto answer = net::send(req);
  if (!answer) {
    // A server that died drops the connection a moment before its process is gone.
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (child_ && child_->running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A request that timed out while the process still lives leaves this false, so transcribe()
    // reports the failure without a second try.
    refused = !child_ || !child_->running();
    return TranscribeError{RunFailure::Run, answer.error()};
  }
  if (auto bad = net::status_error_with_reason(*answer, answer->body, req.url))
    return TranscribeError{RunFailure::Run, *bad};
  auto t = inference_text(answer->body);
  if (!t) return TranscribeError{RunFailure::Run, t.error()};
  // Reached on success only; after a failure the caller's text stays empty, as transcribe()
  // cleared it.
  text = dictation::apply_dictionary(join_transcript_lines(*t));
  return std::nullopt;
}

std::optional<TranscribeError> WhisperServer::transcribe(std::span<const float> samples, std::string& text) {
  text.clear();
  const auto wav = wav_from_samples(samples);
  std::lock_guard lock(mu_);
  last_use_ = Clock::now();
  if (auto e = ensure_started()) return e;
  bool refused = false;
  auto failed = post(wav, text, refused);
  if (failed && refused) {
    // The server died since the last request: once more with a fresh one.
    log::get("speech")->warn("speech server gone ({}); starting it again", failed->text);
    if (auto e = ensure_started()) return e;
    failed = post(wav, text, refused);
    // Dead again at once: this engine cannot serve; counted like a failed start.
    if (failed && refused) failed->kind = RunFailure::Start;
  }
  // Idle time counts from the end of the request, however long it took.
  last_use_ = Clock::now();
  return failed;
}

void WhisperServer::idle_loop() {
  std::unique_lock lock(idle_mu_);
  while (!closing_) {
    // Wakes at most once a second-fraction of the limit: cheap, and exact enough.
    const auto tick = std::max(std::chrono::milliseconds(50), std::min(options_.idle_limit / 4, std::chrono::milliseconds(15'000)));
    // The step is a quarter of the limit, held between 50 ms and 15 s: a limit of 10 s is checked
    // every 2.5 s, one of 5 minutes every 15 s, so unloading can lag by about one step. The wait
    // releases idle_mu_, which lets the destructor set closing_.
    idle_cv_.wait_for(lock, tick, [this] { return closing_; });
    if (closing_) break;
    // The one place here that holds both mutexes, idle_mu_ first; transcribe() and stop() take mu_
    // alone. It is released at the end of each round, before the next wait.
    std::unique_lock server(mu_, std::try_to_lock);
    if (!server.owns_lock()) continue;  // a request is under way: not idle
    if (child_ && Clock::now() - last_use_ >= options_.idle_limit) {
      child_->kill_and_wait();
      child_.reset();
      log::get("speech")->debug("speech server unloaded after {} idle seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(options_.idle_limit).count());
    }
  }
}

}  // namespace vorda::audio
