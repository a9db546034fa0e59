/*
 * Starts, finds and stops two llama-server processes, one for chat and one for embeddings.
 * start_llm_runtime only records the paths and must come first; the ensure functions then check
 * the build, make the shared key, build the arguments and let spawn_llama_server reuse a server or
 * start one and wait for its health answer. Each kind has a slot whose lock is held through that
 * wait, so callers of one kind queue up. Before a server is used, its port is checked for a
 * foreign listener. A detached thread unloads an idle chat server.
 */
#include "engines/local_servers.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "net/http_client.h"
#include "platform/file_replace.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "runtime/data_dir.h"
#include "runtime/pipeline_state.h"
#include "util/log.h"
#include "util/poison_mutex.h"

namespace vorda::engines {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("llm_server"); }

std::mutex g_tuning_mu;
LocalServerTuning g_tuning;

std::mutex g_cfg_mu;
std::optional<LlmServerConfig> g_cfg;
std::once_flag g_idle_thread;

// Wall-clock seconds of the last use; 0 means no use yet, and idle_unload_pass then leaves the
// server alone.
std::atomic<std::int64_t> g_last_activity{0};

// child holds only a process started through this slot. A server of ours that was already on the
// port leaves it empty, so stopping and idle unloading do not reach that one.
struct Slot {
  PoisonMutex mu{"server slot poisoned"};
  std::optional<platform::ChildProcess> child;
};
Slot g_chat_slot;
Slot g_embed_slot;

Slot& slot_of(ServerKind kind) { return kind == ServerKind::Chat ? g_chat_slot : g_embed_slot; }
std::uint16_t port_of(ServerKind kind) {
  auto t = local_server_tuning();
  return kind == ServerKind::Chat ? t.chat_port : t.embed_port;
}

std::int64_t now_secs() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool qualifies(double gb) { return at_least(gb, kDiscreteGpuGb); }

// 64 lower-case hex digits, the form in which local_server_key writes its 32 random bytes. Any
// other content counts as no key.
bool is_key_text(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The key in the file when it is a private regular file holding a well-formed key.
std::optional<std::string> read_key_at(const fs::path& path) {
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link fails the regular-file test. Any right for
  // group or others rules the file out: mode 0600 passes, 0640 does not (0640 & 077 is 040). The
  // owner must be the current user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != ::getuid())
    return std::nullopt;
  std::ifstream in(path);
  std::string key;
  // getline() drops the newline that local_server_key writes, which would otherwise make the
  // length 65.
  std::getline(in, key);
  if (!is_key_text(key)) return std::nullopt;
  return key;
}

// Keeps two threads of this process from making a key at once; between processes, link() in
// local_server_key settles it.
std::mutex g_key_mu;

void idle_unload_loop() {
  for (;;) {
    // The tick is read anew each round, so a changed tuning takes effect after the current sleep.
    std::this_thread::sleep_for(local_server_tuning().idle_tick);
    idle_unload_pass();
  }
}

std::vector<std::string> common_args(const fs::path& model, std::uint16_t port) {
  return {"-m", model.string(), "--host", kLocalHost, "--port", std::to_string(port)};
}

}  // namespace

// Gives a copy made under the lock, so a caller works with one consistent set of values.
LocalServerTuning local_server_tuning() {
  std::lock_guard lock(g_tuning_mu);
  return g_tuning;
}

void set_local_server_tuning(const LocalServerTuning& tuning) {
  std::lock_guard lock(g_tuning_mu);
  g_tuning = tuning;
}

std::int64_t last_llm_activity() { return g_last_activity.load(std::memory_order_relaxed); }
void set_last_llm_activity(std::int64_t secs) { g_last_activity.store(secs, std::memory_order_relaxed); }
void touch_llm_activity() { set_last_llm_activity(now_secs()); }
bool live_activity() { return runtime::live_session_active(); }
void set_live_activity(bool live) { runtime::set_live_session_active(live); }

void start_llm_runtime(const fs::path& llama_server_exe, const fs::path& chat_model, const fs::path& embed_model) {
  const int context = context_size_for_model(chat_model);
  {
    std::lock_guard lock(g_cfg_mu);
    // The first configuration stands; later paths are ignored until reset_llm_runtime clears it.
    if (g_cfg) return;
    g_cfg = LlmServerConfig{llama_server_exe, chat_model, embed_model, context};
  }
  // Starts the idle count now, so that the first passes of the unloader do not see an old stamp.
  touch_llm_activity();
  logger()->info("llama waits for first Think; nomic waits for first search");
  // One unloader for the whole process, also after a reset and a second start. The exception is
  // caught inside, so call_once counts as done and a thread that could not start is not tried
  // again.
  std::call_once(g_idle_thread, [] {
    try {
      std::thread(idle_unload_loop).detach();
    } catch (const std::exception& e) {
      logger()->error("could not start the idle unloader: {}", e.what());
    }
  });
}

std::optional<LlmServerConfig> llm_server_config() {
  std::lock_guard lock(g_cfg_mu);
  return g_cfg;
}

void reset_llm_runtime() {
  // Must come before g_cfg_mu is taken: spawn_llama_server holds a slot's lock while it asks for
  // the configuration, so taking the two locks in the opposite order could deadlock.
  stop_model_servers();
  std::lock_guard lock(g_cfg_mu);
  g_cfg.reset();
}

Result<fs::path> local_server_key_file() {
  auto dir = runtime::resolve_data_dir();
  if (!dir) return std::move(dir).take_error();
  return *dir / kServerKeyFile;
}

std::optional<std::string> read_local_server_key() {
  auto path = local_server_key_file();
  if (!path) return std::nullopt;
  return read_key_at(*path);
}

std::optional<std::string> read_local_server_key_at(const fs::path& data_dir) {
  return read_key_at(data_dir / kServerKeyFile);
}

// Gives the stored key or makes one. A new key is written to a temporary file, flushed and only
// then given its real name, so a reader does not meet a half-written key under that name.
Result<std::string> local_server_key() {
  auto path = local_server_key_file();
  if (!path) return std::move(path).take_error();
  std::lock_guard lock(g_key_mu);
  if (auto key = read_key_at(*path)) return *key;
  if (sodium_init() < 0) return err("llama-server key: the random source is not available");
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes make 64 hex digits, and one more byte holds the closing zero.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  // Named as the data folder's other temporary files, which a later start sweeps away when a
  // process killed here left one.
  std::string tmpl = platform::temporary_template(*path);
  // mkstemp() writes the chosen name into tmpl, which the link, rename and unlink calls below rely
  // on.
  int fd = ::mkstemp(tmpl.data());  // 0600
  if (fd < 0) return err(fmt::format("llama-server key: {}", std::strerror(errno)));
  const std::string line = std::string(hex) + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // fsync() stands on the left so that it runs even after a short write, while `ok` still
  // remembers the earlier failure.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  // Published with link(), which never replaces a file: when another process of ours made
  // the key meanwhile, its key stands (a server may already have been started with it). Only
  // a file that holds no usable key is replaced.
  bool published = ok && ::link(tmpl.c_str(), path->c_str()) == 0;
  // errno comes from link() here: with ok true and published false, that call was made and failed.
  if (ok && !published && errno == EEXIST) {
    if (auto key = read_key_at(*path)) {
      ::unlink(tmpl.c_str());
      return *key;
    }
    published = ::rename(tmpl.c_str(), path->c_str()) == 0;
  }
  // Saved before unlink() can change errno. When the write or the flush failed, later calls may
  // have overwritten the cause, so EIO stands in for it.
  const int e = ok ? errno : EIO;
  ::unlink(tmpl.c_str());  // after a link: the second name; after a rename: nothing
  if (!published) return err(fmt::format("llama-server key: {}", std::strerror(e)));
  return std::string(hex);
}

// A card of either maker that reaches 4 GiB takes the model's layers (-ngl 99); otherwise 0 keeps
// them on the processor. Flash attention and the q8_0 cache are added for NVIDIA only. The key is
// passed as a file path, so it does not show in the process list.
std::vector<std::string> chat_server_args(const LlmServerConfig& config, double nvidia_gb, double amd_gb,
                                          std::uint16_t port, const fs::path& key_file) {
  std::vector<std::string> a = common_args(config.chat_model, port);
  const bool nvidia = qualifies(nvidia_gb);
  // One slot: a request never shares the context with another one, so a prompt fitted to the
  // context has all of it (several slots would split it, or share one pool of it).
  a.insert(a.end(), {"-c", std::to_string(config.context), "-np", "1", "-ngl",
                     nvidia || qualifies(amd_gb) ? "99" : "0", "--main-gpu", "0"});
  if (nvidia) a.insert(a.end(), {"-fa", "on", "--cache-type-k", "q8_0", "--cache-type-v", "q8_0"});
  a.insert(a.end(), {"--api-key-file", key_file.string()});
  return a;
}

std::vector<std::string> embed_server_args(const LlmServerConfig& config, double nvidia_gb, double amd_gb,
                                           std::uint16_t port, const fs::path& key_file) {
  std::vector<std::string> a = {"-m", config.embed_model.string(), "--embeddings", "--host", kLocalHost,
                                "--port", std::to_string(port)};
  // Context, batch and physical batch get the same size, because llama.cpp needs the whole input
  // of a pooled embedding in one physical batch.
  const std::string window = std::to_string(kEmbedContext);
  a.insert(a.end(), {"-c", window, "-b", window, "-ub", window, "-ngl",
                     qualifies(nvidia_gb) || qualifies(amd_gb) ? "99" : "0", "--main-gpu", "0", "--api-key-file",
                     key_file.string()});
  return a;
}

// The last listener found to be ours, per port: the process and its listening sockets.
// While that process still holds exactly those sockets, the scan of every process is
// skipped (a socket's inode names it for as long as it exists).
std::mutex g_listener_mu;
std::map<std::uint16_t, std::pair<pid_t, std::set<unsigned long>>> g_known_listener;

std::string port_taken_text(std::uint16_t port) {
  return fmt::format("llama-server port {} is taken by another program", port);
}

// Three answers: empty when nothing is found listening, true when every listening socket is ours,
// false when at least one is not. spawn_llama_server starts a process only on the empty answer.
std::optional<bool> port_held_by_our_server(std::uint16_t port) {
  std::vector<fs::path> folders;
  // The engine's own folder (bin/llama) lies below bin/, which also covers a server of a
  // flat layout that an earlier version started.
  if (auto data = runtime::resolve_data_dir()) folders.push_back(*data / "bin");
  if (auto cfg = llm_server_config(); cfg && !cfg->llama_server_exe.parent_path().empty())
    folders.push_back(cfg->llama_server_exe.parent_path());
  return port_held_by_server_in(port, folders);
}

std::optional<bool> port_held_by_server_in(std::uint16_t port, const std::vector<fs::path>& folders, pid_t* holder_out) {
  // While the listener found last still holds its listening sockets (its /proc/PID/fd), they
  // exist and listen on the port; where the loopback refuses, nothing listens. Only otherwise
  // are the system's socket tables read: once per server start, not once per request.
  {
    std::lock_guard lock(g_listener_mu);
    auto it = g_known_listener.find(port);
    if (it != g_known_listener.end()) {
      if (platform::process_holds_socket(it->second.first, it->second.second)) {
        if (holder_out) *holder_out = it->second.first;
        return true;
      }
      g_known_listener.erase(it);
    }
  }
  if (platform::loopback_refuses(kLocalHost, port)) return std::nullopt;
  const std::set<unsigned long> inodes = platform::listening_socket_inodes(port);
  if (inodes.empty()) return std::nullopt;
  std::set<unsigned long> ours;
  pid_t holder = -1;
  for (const fs::path& folder : folders) {
    for (pid_t pid : platform::find_processes_in(folder, "llama-server")) {
      // Sockets are matched one by one, since several can listen on one port and different servers
      // may hold them.
      for (unsigned long inode : inodes) {
        if (platform::process_holds_socket(pid, {inode})) {
          ours.insert(inode);
          holder = pid;
        }
      }
    }
  }
  // One socket without a known owner is enough for false: with inodes 11 and 12 and only 11
  // matched, the sizes are 1 and 2.
  if (ours.size() != inodes.size()) return false;
  // Remembered only when a single process holds them all. If two servers of ours share the port
  // the answer is still true, but holder_out stays untouched and the next call scans again.
  if (platform::process_holds_socket(holder, inodes)) {
    if (holder_out) *holder_out = holder;
    std::lock_guard lock(g_listener_mu);
    g_known_listener[port] = {holder, inodes};
  }
  return true;
}

std::string local_server_url(std::uint16_t port, const std::string& path) {
  return fmt::format("http://{}:{}{}", kLocalHost, port, path);
}

// The time limit and the body cap keep a stuck or talkative listener from holding the caller. A
// failed request and any status but 200 both count as not healthy.
bool llama_server_healthy(std::uint16_t port) {
  net::Request req = net::Request::get(local_server_url(port, "/health"));
  req.time_limit = local_server_tuning().health_timeout;
  req.max_body_bytes = 64 * 1024;
  auto r = net::send(req);
  return r.ok() && r->status == 200;
}

Status check_llama_gpu_build() {
  auto cfg = llm_server_config();
  if (!cfg) return err(kNotInitializedText);
  const fs::path folder = cfg->llama_server_exe.parent_path();
  // A program path without a folder gives no place to look for the libraries, so the check passes.
  if (folder.empty()) return {};
  std::error_code ec;
  const bool cuda = fs::exists(folder / kCudaLibrary, ec);
  const bool vulkan = fs::exists(folder / kVulkanLibrary, ec);
  if (!build_matches_gpu(cuda, vulkan, gpu_vram_probe())) return err(kWrongBuildText);
  return {};
}

Status spawn_llama_server(ServerKind kind, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  Slot& slot = slot_of(kind);
  const std::uint16_t port = port_of(kind);
  // Held until return, so a second caller of this kind waits and then usually finds the server
  // healthy instead of starting its own.
  auto guard = slot.mu.lock();
  if (!guard) return err("server slot poisoned");

  std::optional<bool> ours = port_held_by_our_server(port);
  if (ours && !*ours) return err(port_taken_text(port));
  if (ours && *ours && llama_server_healthy(port)) return {};

  // A child that has exited is cleared first, or the test below would take it for one still
  // starting.
  if (slot.child && !slot.child->running()) slot.child.reset();
  // A child still starting (an earlier call gave up waiting), or a server of ours that
  // is still loading: wait for it instead of starting another.
  if (!slot.child && !(ours && *ours)) {
    // Checked again just before the start, because the files may have changed while this call
    // waited for the lock.
    if (auto s = check_llama_gpu_build(); !s) return s;
    auto cfg = llm_server_config();
    if (!cfg) return err(kNotInitializedText);
    std::vector<std::string> argv{cfg->llama_server_exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions po;
    po.env = {platform::library_path_env(cfg->llama_server_exe.parent_path())};
    auto child = platform::ChildProcess::start(argv, po);
    if (!child) return err("failed to spawn llama-server: " + child.error());
    slot.child = std::move(*child);
  }

  const auto poll = local_server_tuning().poll_interval;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The limit ends the call, not the child: it stays in the slot, and a later call goes on
    // waiting for it. The steady clock keeps changes of the system time out of the count.
    if (std::chrono::steady_clock::now() - start >= limit) return err(kNotHealthyText);
    // Ownership is asked again each round and before health, because another program can take the
    // port while ours loads, and its 200 must not count.
    ours = port_held_by_our_server(port);
    if (ours && !*ours) return err(port_taken_text(port));
    if (ours && *ours && llama_server_healthy(port)) return {};
    if (slot.child && !slot.child->running()) {
      // Status and signal are taken before reset() destroys the child. A signal is reported in
      // preference to an exit code.
      const int status = slot.child->wait();
      const int signal = slot.child->term_signal();
      slot.child.reset();
      if (signal != 0) return err(fmt::format("llama-server exited during startup (signal: {})", signal));
      if (status < 0) return err(fmt::format("llama-server exited during startup (exit code: 0x{:x})", status));
      return err(fmt::format("llama-server exited during startup (exit code: {})", status));
    }
    std::this_thread::sleep_for(poll);
  }
}

Status ensure_chat_server() {
  if (!local_ai_allowed()) return err(kNotAllowedText);
  if (auto s = check_llama_gpu_build(); !s) return s;
  auto cfg = llm_server_config();
  if (!cfg) return err(kNotInitializedText);
  // The key itself is not used here; the call makes sure the key file exists before a server is
  // told to read it.
  auto key = local_server_key();
  if (!key) return std::move(key).take_error();
  auto key_file = local_server_key_file();
  if (!key_file) return std::move(key_file).take_error();
  const GpuVram vram = gpu_vram_probe();
  const LocalServerTuning t = local_server_tuning();
  return spawn_llama_server(ServerKind::Chat, chat_server_args(*cfg, vram.nvidia_gb, vram.amd_gb, t.chat_port, *key_file),
                            t.chat_start_limit);
}

// Works on its own slot, port and start limit, so it need not wait for a chat server that is still
// loading.
Status ensure_embed_server() {
  if (auto s = check_llama_gpu_build(); !s) return s;
  auto cfg = llm_server_config();
  if (!cfg) return err(kNotInitializedText);
  auto key = local_server_key();
  if (!key) return std::move(key).take_error();
  auto key_file = local_server_key_file();
  if (!key_file) return std::move(key_file).take_error();
  const GpuVram vram = gpu_vram_probe();
  const LocalServerTuning t = local_server_tuning();
  return spawn_llama_server(ServerKind::Embed,
                            embed_server_args(*cfg, vram.nvidia_gb, vram.amd_gb, t.embed_port, *key_file),
                            t.embed_start_limit);
}

void spawn_llm_prewarm() {
  if (organize_runs_in_cloud()) return;
  // Every clip of a live session asks again: a server that cannot start is written once.
  static log::RepeatedWarning failed("llm_server");
  try {
    std::thread([] {
      if (auto s = ensure_chat_server(); !s)
        failed.warn("llm prewarm failed: " + s.error());
      else
        failed.clear();
    }).detach();
  } catch (const std::exception& e) {
    logger()->warn("llm prewarm failed: {}", e.what());
  }
}

void stop_model_servers() {
  for (Slot* slot : {&g_chat_slot, &g_embed_slot}) {
    auto g = slot->mu.lock();
    // A slot whose lock reports poisoning is skipped, and the other one is still stopped.
    if (!g) continue;
    std::optional<platform::ChildProcess> child = std::move(slot->child);
    // A moved-from optional still counts as holding a value, so without reset() the slot would
    // look occupied. The lock is kept during the kill, so no new server of this kind starts before
    // the old one is gone.
    slot->child.reset();
    if (child) child->kill_and_wait();
  }
}

// Both settings must agree on the cloud. Any mix counts as local, which keeps prewarming on and
// the longer idle limit in force.
bool organize_runs_in_cloud() {
  if (think_engine_label(current_think_jobs()) != "cloud") return false;
  return current_cloud_config().llm_engine != "local";
}

// Can block for as long as a start takes, since spawn_llama_server holds the same lock. A child
// that has exited still counts until something clears the slot.
bool server_slot_occupied(ServerKind kind) {
  Slot& slot = slot_of(kind);
  auto g = slot.mu.lock();
  return g && slot.child.has_value();
}

std::optional<int> server_pid(ServerKind kind) {
  Slot& slot = slot_of(kind);
  auto g = slot.mu.lock();
  if (!g || !slot.child) return std::nullopt;
  return slot.child->pid();
}

// Work in the cloud gives 60 seconds without a look at the variable. Otherwise "90" and "+90" give
// 90, while an empty text, "90s", "++90", "0", a negative number or one too large for 64 bits
// gives 600.
std::int64_t idle_unload_limit_secs() {
  if (organize_runs_in_cloud()) return 60;
  const char* raw = std::getenv("FENLOW_IDLE_UNLOAD_SECS");
  if (!raw) return 600;
  std::string_view v(raw);
  // from_chars() accepts no plus sign, so a single one is taken off by hand.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return 600;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 600;
  return n < 1 ? 600 : n;
}

bool idle_unload_pass() {
  // A live session keeps the chat server loaded even through long pauses, unless the work runs in
  // the cloud.
  if (live_activity() && !organize_runs_in_cloud()) return false;
  const std::int64_t stamp = last_llm_activity();
  const std::int64_t now = now_secs();
  const std::int64_t limit = idle_unload_limit_secs();
  // With a limit of 600, a pause of 599 seconds keeps the server and 600 unloads it. A clock set
  // back makes the difference negative, which also keeps it.
  if (stamp <= 0 || now - stamp < limit) return false;
  auto g = g_chat_slot.mu.lock();
  if (!g) return false;
  std::optional<platform::ChildProcess> child = std::move(g_chat_slot.child);
  g_chat_slot.child.reset();
  // Nothing was started through this slot, so there is nothing to unload and the pass reports
  // false.
  if (!child) return false;
  child->kill_and_wait();
  logger()->info("idle for {}s — unloaded the 14B LLM server (embed server stays warm; it respawns on the next request)",
                 now - stamp);
  return true;
}

}  // namespace vorda::engines
