#include "mcp/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "brains/repo_indexer.h"
#include "dictation/dictionary.h"
#include "engines/local_servers.h"
#include "mcp/ask.h"
#include "mcp/embed.h"
#include "mcp/stdio_server.h"
#include "mcp/tools.h"
#include "platform/allocator.h"
#include "runtime/data_dir.h"
#include "util/cancel.h"
#include "util/log.h"

namespace vorda::mcp {
namespace {

using ToolBody = ToolOutcome (*)(const McpServer&, const nlohmann::json&);

struct BodyEntry {
  std::string_view name;
  ToolBody body;
};

// The tool bodies built so far; the catalog lists only these.
const BodyEntry kBodies[] = {
    {"vorda_recent", tool_recent},
    {"vorda_live_context", tool_live_context},
    {"vorda_projects", tool_projects},
    {"vorda_add_project", tool_add_project},
    {"vorda_update_project", tool_update_project},
    {"vorda_remove_project", tool_remove_project},
    {"vorda_save_note", tool_save_note},
    {"vorda_trash_note", tool_trash_note},
    {"vorda_set_note_pinned", tool_set_note_pinned},
    {"vorda_update_note_tags", tool_update_note_tags},
    {"vorda_get_audio", tool_get_audio},
    {"vorda_get_note", tool_get_note},
    {"vorda_export_note", tool_export_note},
    {"vorda_search", tool_search},
    {"vorda_ask", tool_ask},
    {"vorda_open_actions", tool_open_actions},
    {"vorda_complete_action", tool_complete_action},
    {"vorda_dismiss_action", tool_dismiss_action},
    {"vorda_set_action_status", tool_set_action_status},
    {"vorda_draft_action_prompt", tool_draft_action_prompt},
    {"vorda_task_pack", tool_task_pack},
    {"vorda_brains", tool_brains},
    {"vorda_graph", tool_graph},
    {"vorda_connect_brain", tool_connect_brain},
    {"vorda_reindex_brain", tool_reindex_brain},
    {"vorda_remove_brain", tool_remove_brain},
};

constexpr int kProtocolPipeBytes = 1 << 20;  // what any user may ask for (/proc/sys/fs/pipe-max-size)

ToolBody find_body(std::string_view name) {
  for (const auto& b : kBodies)
    if (b.body && b.name == name) return b.body;
  return nullptr;
}

// Watches a descriptor for the end of the input (the other end closed: a hang-up) while
// the start waits, and raises its flag `grace` after it (the work under way may still
// finish, as requests running when the input ends may). Reads nothing: what the client sent
// is left for the connection.
class InputEndWatch {
 public:
  InputEndWatch(int fd, std::chrono::milliseconds grace) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;  // no watch: the waits run their course
    thread_ = std::thread([this, fd, grace] {
      pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_[0], POLLIN, 0}};
      for (bool hung_up = false;;) {
        // Once the input has ended, only the wake-up or the end of the grace is waited for.
        if (hung_up) fds[0].fd = -1;
        const int ready = ::poll(fds, 2, hung_up ? static_cast<int>(grace.count()) : -1);
        if (ready < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents) return;
        if (ready == 0) break;  // the grace is over
        if (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) hung_up = true;
      }
      {
        std::lock_guard lock(mu_);
        flag_->raise();
      }
      ended_.notify_all();
    });
  }
  ~InputEndWatch() {
    if (thread_.joinable()) {
      const char stop = 0;
      while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  InputEndWatch(const InputEndWatch&) = delete;
  InputEndWatch& operator=(const InputEndWatch&) = delete;

  const std::shared_ptr<cancel::Flag>& flag() const { return flag_; }
  // Pauses for `pause`, or less when the input ends meanwhile; whether it has ended.
  bool ended_within(std::chrono::milliseconds pause) {
    std::unique_lock lock(mu_);
    return ended_.wait_for(lock, pause, [this] { return flag_->raised(); });
  }

 private:
  std::shared_ptr<cancel::Flag> flag_ = std::make_shared<cancel::Flag>();
  std::mutex mu_;
  std::condition_variable ended_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

void failure_line(const std::string& text) {
  std::string line = "fenlow mcp: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<McpServer> new_mcp_server(std::filesystem::path audio_folder, std::shared_ptr<store::Db> db) {
  auto server = std::make_unique<McpServer>();
  server->audio_folder = std::move(audio_folder);
  server->db = std::move(db);
  const McpServer* self = server.get();
  for (const CatalogEntry& entry : tool_catalog()) {
    ToolBody body = find_body(entry.name);
    if (!body) continue;
    server->router.add(definition_of(entry), [self, body](const nlohmann::json& args) { return body(*self, args); });
  }
  return server;
}

std::filesystem::path audio_folder_for(const std::filesystem::path& db_path) {
  std::filesystem::path parent = db_path.parent_path();
  return parent.empty() ? std::filesystem::path("audio") : parent / "audio";
}

int serve_mcp_stdio(const std::filesystem::path& db_path, OpenRetry retry) {
  std::filesystem::path audio = audio_folder_for(db_path);

  // The opening attempts wait for a database that another process holds (each statement up
  // to the store's lock wait). Once the client has closed its input, the attempt under way
  // has the moment that requests running then have to finish; then the wait is called off,
  // and so are the pauses and the attempts left: nobody is there to be served.
  std::shared_ptr<store::Db> db;
  std::string last_error;
  bool input_ended = false;
  {
    InputEndWatch input(STDIN_FILENO, kAnswerGrace);
    cancel::Scope scope(input.flag());
    for (int attempt = 1; attempt <= retry.attempts; ++attempt) {
      auto opened = store::open_db(db_path);
      if (opened.ok()) {
        db = std::move(opened.value());
        break;
      }
      last_error = opened.error();
      if (input.ended_within(retry.step * attempt)) break;
    }
    input_ended = input.flag()->raised();
  }
  if (!db) {
    failure_line("cannot open database " + db_path.string() + ": " + last_error +
                 (input_ended ? " (the input ended during the wait)" : ""));
    return 1;
  }

  // Protocol lines go to a private copy of standard output; the standard output
  // descriptor itself now leads to standard error, so that nothing else can slip
  // a line into the protocol.
  int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    failure_line(std::string("server error: cannot take standard output: ") + std::strerror(errno));
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A larger pipe to the client (where standard output is one): an answer of tens of MB then
  // goes out in a few hundred writes, not thousands of turns between the two processes.
  (void)::fcntl(protocol_fd, F_SETPIPE_SZ, kProtocolPipeBytes);

  auto server = new_mcp_server(audio, db);
  ConnectionOptions options;
  options.in_fd = STDIN_FILENO;
  options.out_fd = protocol_fd;
  // Folder brains left half indexed by an earlier run are indexed again once a client has
  // completed the handshake.
  options.on_initialized = [db] {
    brains::start_index_thread(
        [db] { brains::resume_orphan_repo_indexes(db, mcp_embed_document, brains::repo_index_lock_path(*db)); });
  };
  // Memory that a burst of work freed goes back to the system once no work has come for a
  // while; between requests that follow each other it is kept and used again.
  options.on_idle = [] { platform::give_back_freed_memory(); };
  // Once the input has ended the process ends soon, whatever still runs: work that does not
  // look at its flag (a tool's own loop, say) or an answer that a client which no longer reads
  // holds up. The database is left as after any stop: what was not committed is not there.
  options.on_input_end = [] {
    std::thread([] {
      std::this_thread::sleep_for(kEndAfterInput);
      log::get("mcp")->warn("ending {} ms after the input ended, with work unfinished", kEndAfterInput.count());
      log::flush();
      std::_Exit(0);
    }).detach();
  };
  Status served;
  try {
    served = serve_connection(server->router, options);
  } catch (const std::system_error& e) {
    failure_line(std::string("the asynchronous runtime failed to start: ") + e.what());
    return 1;
  }
  ::close(protocol_fd);
  if (!served.ok()) {
    failure_line("server error: " + served.error());
    return 1;
  }
  return 0;
}

int run_mcp_mode() {
  // The workers take turns at requests and answers of many MB: one heap serves them all.
  platform::use_one_heap();
  (void)runtime::open_log(/*also_stderr=*/false);
  auto data = runtime::mcp_data_dir();
  if (!data.ok()) {
    failure_line("cannot open database: " + data.error());
    return 1;
  }
  // The dictionary's step also makes the data folder (0700) on a machine where vorda never
  // ran, so that the database can be created in it.
  dictation::init_dictionary(*data / runtime::kDictionaryFile);
  runtime::remove_write_leftovers(*data);
  // The local embedding server accepts only requests that carry the key the desktop
  // application started it with, and only vorda's own server gets them.
  // Nothing is sent to a port that another program holds.
  {
    EmbedEndpoint endpoint = embed_endpoint();
    if (auto key = engines::read_local_server_key_at(*data)) endpoint.api_key = *key;
    endpoint.server_bin = *data / "bin";
    set_embed_endpoint(std::move(endpoint));
    ChatEndpoint chat = chat_endpoint();
    if (auto key = engines::read_local_server_key_at(*data)) chat.api_key = *key;
    chat.server_bin = *data / "bin";
    set_chat_endpoint(std::move(chat));
  }
  int status = serve_mcp_stdio(runtime::mcp_db_path(*data));
  log::flush();
  return status;
}

}  // namespace vorda::mcp
