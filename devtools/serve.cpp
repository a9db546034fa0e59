// vorda-dev serve PORT [--dist DIR] [--machine FILE] [--chat-port N] [--embed-port N] [--shell-open]: the real page against the real core over
// loopback, so a browser (Playwright driving Chromium in the page's tests) can run it.
// --machine FILE replaces the machine probe with a profile, --chat-port and --embed-port move
// the local model servers (as `vorda-dev engines` reads them). --shell-open answers the window's
// opener "plugin:shell|open" {path} as the window does, with the `xdg-open` found on PATH (a
// test puts a fake one there); without it that command is unknown, as in a browser.
//
//   GET  /                     the built page (DIR, else $VORDA_UI_DIST, else the page the build
//                              made beside this program, else ui/dist)
//   POST /__vorda/invoke/NAME  JSON arguments -> {"ok": VALUE} or {"err": "text"}, through
//                              the real dispatcher against the data folder of APPDATA
//   GET  /__vorda/events       Server-Sent Events: data: {"event": NAME, "payload": VALUE}
//   POST /__vorda/emit         {event, payload}: the core emits that event (a test hook)
//
// Binds 127.0.0.1 only and sends every answer uncompressed. PORT 0 picks a free port. Prints
// "listening on http://127.0.0.1:PORT" on standard output once it accepts connections. SIGINT
// and SIGTERM end it as the desktop application ends: the model servers it started are
// stopped first.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/startup.h"
#include "devtools/devtools.h"
#include "json/writer.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "runtime/state.h"
#include "tasks/duplicate_groups.h"
#include "util/events.h"

namespace {

using nlohmann::json;

using vorda::json::dump;

// Fans every event out to the open event streams.
class EventHub final : public vorda::EventSink {
 public:
  struct Subscriber {
    std::deque<std::string> queue;
  };

  void emit(std::string_view name, const json& payload) override {
    std::string frame = "data: " + dump(json{{"event", std::string(name)}, {"payload", payload}}) + "\n\n";
    std::lock_guard lock(mu_);
    for (auto& s : subscribers_) s->queue.push_back(frame);
    cv_.notify_all();
  }

  std::shared_ptr<Subscriber> subscribe() {
    std::lock_guard lock(mu_);
    subscribers_.push_back(std::make_shared<Subscriber>());
    return subscribers_.back();
  }

  void unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mu_);
    subscribers_.remove(s);
  }

  // The next frame for `s`, or an empty text after `wait` without one.
  std::string next(const std::shared_ptr<Subscriber>& s, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return !s->queue.empty(); });
    if (s->queue.empty()) return {};
    std::string frame = std::move(s->queue.front());
    s->queue.pop_front();
    return frame;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;
};

// Runs every connection on a thread of its own. The library's own pool has a fixed number of
// threads (8 on this machine), and a connection holds its thread for as long as it lives: an event
// stream for the page's whole life, a kept-alive connection up to 5 s between requests. With 8
// event streams open, a command was not answered at all; with fewer, a page's commands could wait
// for another page's idle connections. The commands themselves run side by side (the store
// serializes what must be).
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    auto run = [this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: this connection is served before the next is accepted
    }
  }

  // Waits for every connection's thread to end (the server closed their sockets).
  void shutdown() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

int g_stop_pipe[2] = {-1, -1};

void stop_signal(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_stop_pipe[1], &c, 1);
}

int run_serve(vorda::dev::Args args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: vorda-dev serve PORT [--dist DIR] [--machine FILE] [--chat-port N] [--embed-port N] [--shell-open]\n");
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(args[0], &end, 10);
  if (!end || *end || port < 0 || port > 65535) {
    std::fprintf(stderr, "vorda-dev serve: bad port %s\n", args[0]);
    return 2;
  }
  std::string dist;
  if (const char* env = std::getenv("VORDA_UI_DIST"); env && *env) dist = env;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!vorda::dev::take_machine_option(rest) || !vorda::dev::take_port_options(rest)) return 2;
  bool shell_open = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--dist" && i + 1 < rest.size()) {
      dist = rest[++i];
    } else if (rest[i] == "--shell-open") {
      shell_open = true;
    } else {
      std::fprintf(stderr, "usage: vorda-dev serve PORT [--dist DIR] [--machine FILE] [--chat-port N] [--embed-port N] [--shell-open]\n");
      return 2;
    }
  }
  if (dist.empty()) {
    const std::filesystem::path beside = vorda::platform::current_exe().parent_path() / "page";
    std::error_code ec;
    dist = std::filesystem::is_regular_file(beside / "index.html", ec) ? beside.string() : "ui/dist";
  }

  // SIGINT and SIGTERM stop the listener (whatever thread they reach, and also when the
  // shell that started us in the background had them ignored); the exit steps then run below.
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "vorda-dev serve: %s\n", std::strerror(errno));
    return 1;
  }
  struct sigaction on_stop {};
  on_stop.sa_handler = stop_signal;
  sigemptyset(&on_stop.sa_mask);
  on_stop.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &on_stop, nullptr);
  ::sigaction(SIGTERM, &on_stop, nullptr);
  httplib::Server server;
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  // The thread that stops the listener is joined before the server goes, whatever way this
  // function returns (a byte of our own wakes it when no signal came): the server, and the core
  // its handlers hold, are then torn down here, before the program's statics. Left detached, it
  // could hold the last reference and tear them down while the exit ran.
  struct StopWatcher {
    std::thread thread;
    ~StopWatcher() {
      stop_signal(0);
      thread.join();
    }
  } watcher{std::thread([&server] {
    char c = 0;
    while (::read(g_stop_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    server.stop();
  })};

  auto hub = std::make_shared<EventHub>();
  auto app = vorda::runtime::App::create(hub);
  if (auto ok = vorda::app::setup_headless(*app); !ok.ok()) {
    std::fprintf(stderr, "vorda-dev serve: setup failed: %s\n", ok.error().c_str());
    return 1;
  }
  // As the desktop does at its start: the page asks for the signals list as it starts.
  vorda::tasks::start_duplicate_pairs(app->state()->db);

  // Answers go out uncompressed: on loopback compression saves nothing, and cpp-httplib
  // compresses with Brotli at its highest quality whenever the client accepts it, which costs
  // seconds of processor time for the page's scripts and for large command answers. The
  // library decides by the request's Accept-Encoding when it writes the answer, so the header
  // is dropped before routing (the request object is the server's own, passed read-only).
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  std::error_code ec;
  if (std::filesystem::is_directory(dist, ec)) {
    server.set_mount_point("/", dist);
    // The page's files go out as they are, through a provider of known length, which the server
    // never compresses: compressing the mind map's 1.5 MB drawing on every request (brotli at its
    // highest quality) kept the view loading for seconds.
    server.set_file_request_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) return;
      auto body = std::make_shared<std::string>(std::move(res.body));
      res.body.clear();
      const std::string type = res.get_header_value("Content-Type");
      res.headers.erase("Content-Type");
      res.set_content_provider(body->size(), type,
                               [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                               });
    });
  } else {
    std::fprintf(stderr, "vorda-dev serve: no page at %s (only the core's endpoints are served)\n", dist.c_str());
  }

  server.Post(R"(/__vorda/invoke/([^/]+))", [app, shell_open](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string body = req.body.empty() ? "{}" : req.body;
    if (shell_open && name == "plugin:shell|open") {
      const json args = json::parse(body, nullptr, false);
      const json path = args.is_object() ? args.value("path", json()) : json();
      const vorda::Status opened = path.is_string() ? vorda::platform::open_with_system(path.get<std::string>())
                                                    : vorda::Status(vorda::err("missing argument `path`"));
      res.set_content(opened.ok() ? "{\"ok\":null}" : dump(json{{"err", opened.error()}}), "application/json");
      return;
    }
    vorda::commands::Answer answer = vorda::app::invoke_command(app, name, body);
    std::string out = answer.ok ? "{\"ok\":" + answer.json + "}" : dump(json{{"err", answer.error}});
    res.set_content(out, "application/json");
  });

  server.Post("/__vorda/emit", [app](const httplib::Request& req, httplib::Response& res) {
    json msg = json::parse(req.body, nullptr, false);
    if (!msg.is_object() || !msg.contains("event") || !msg["event"].is_string()) {
      res.status = 400;
      res.set_content(dump(json{{"err", "emit needs {event, payload}"}}), "application/json");
      return;
    }
    app->emit(msg["event"].get<std::string>(), msg.value("payload", json()));
    res.set_content("{\"ok\":null}", "application/json");
  });

  server.Get("/__vorda/events", [hub](const httplib::Request&, httplib::Response& res) {
    auto sub = hub->subscribe();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [hub, sub, first = true](std::size_t, httplib::DataSink& sink) mutable {
          if (first) {
            // Opens the stream at once so the browser's EventSource reports it open.
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::string frame = hub->next(sub, std::chrono::seconds(10));
          if (frame.empty()) frame = ": keep-alive\n\n";
          return sink.write(frame.data(), frame.size());
        },
        [hub, sub](bool) { hub->unsubscribe(sub); });
  });

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound < 0) {
    std::fprintf(stderr, "vorda-dev serve: cannot listen on 127.0.0.1:%ld\n", port);
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", bound);
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  vorda::app::on_run_event(*app, vorda::app::RunEvent::Exit);
  return listened ? 0 : 1;
}

vorda::dev::Registration serve_registration{"serve", "serve PORT [--dist DIR] [--machine FILE] [--chat-port N] [--embed-port N] [--shell-open]   the page and the core's commands and events on 127.0.0.1",
                             run_serve};

}  // namespace
