// The two local model servers: child processes of llama.cpp's `llama-server` on the
// loopback address, the chat server (port 8791) and the embedding server (port 8792).
//
// Neither runs until its first use. `start_llm_runtime` stores the configuration once
// per process and starts the idle unloader, which ends the chat server after a quiet
// spell (the embedding server stays until exit). Each server has a slot (a lock and the
// running child); a start holds the slot's lock while it waits for /health to answer 200.
//
// Nothing but vorda's own server is ever spoken to: every server gets a random key
// through `--api-key-file` (a 0600 file in the data folder; never `--api-key`, which any
// user could read in /proc), every request carries it, and a port is used only when its
// listening socket belongs to this user's `llama-server` from vorda's bin folder;
// otherwise the call fails with "llama-server port {} is taken by another program" and
// sends nothing.
//
// Ports, time limits and the unloader's tick are injectable (`set_local_server_tuning`)
// so tests run fast and in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::engines {

struct LocalServerTuning {
  std::uint16_t chat_port = 8791;
  std::uint16_t embed_port = 8792;
  std::chrono::milliseconds chat_start_limit{300'000};
  std::chrono::milliseconds embed_start_limit{120'000};
  std::chrono::milliseconds poll_interval{600};
  std::chrono::milliseconds health_timeout{1'500};
  std::chrono::milliseconds idle_tick{60'000};
  // A dictation's whole answer from the chat server: someone waits at the keyboard for it.
  std::chrono::milliseconds dictation_time_limit{2'500};
};
LocalServerTuning local_server_tuning();
void set_local_server_tuning(const LocalServerTuning& tuning);

inline constexpr const char* kLocalHost = "127.0.0.1";
inline constexpr const char* kNotInitializedText = "llm_server not initialized";
inline constexpr const char* kNotAllowedText = "This computer did not pass vorda's local AI safety check.";
inline constexpr const char* kNotHealthyText = "llama-server did not become healthy in time";
// The embedding server's context: the most tokens one input may have. Its batch sizes
// (-b, -ub) are the same, since an embedding input is processed in one batch (the server
// refuses a longer one with 500).
inline constexpr int kEmbedContext = 2048;
// The key file's name in the data folder.
inline constexpr const char* kServerKeyFile = "llama-server.key";

struct LlmServerConfig {
  std::filesystem::path llama_server_exe;
  std::filesystem::path chat_model;
  std::filesystem::path embed_model;
  int context = 2048;
};

// ---- process-wide flags and times ----
// Whole seconds since the epoch of the last local-model use (0 until the runtime starts).
std::int64_t last_llm_activity();
void set_last_llm_activity(std::int64_t secs);
void touch_llm_activity();  // now
// A live session is being captured: runtime::live_session_active, which the pipeline sets.
bool live_activity();
void set_live_activity(bool live);

// ---- configuration ----
// Stores the configuration unless one is stored already (then nothing happens), stamps
// the activity time and starts the idle unloader (once per process).
void start_llm_runtime(const std::filesystem::path& llama_server_exe, const std::filesystem::path& chat_model,
                       const std::filesystem::path& embed_model);
std::optional<LlmServerConfig> llm_server_config();
// Forgets the configuration and stops both servers (tests only; the unloader thread
// keeps running and finds nothing to do).
void reset_llm_runtime();

// The key every server is started with and every request sends: read from the key file
// in the data folder, which is created (0600, 32 random bytes in hex) when missing.
Result<std::string> local_server_key();
Result<std::filesystem::path> local_server_key_file();
// The key as stored, without creating anything; absent when missing or not private.
std::optional<std::string> read_local_server_key();
// The same in a given data folder (the MCP process, which creates no folder).
std::optional<std::string> read_local_server_key_at(const std::filesystem::path& data_dir);

// ---- servers ----
enum class ServerKind { Chat, Embed };

// The command lines (without the program), the key file option last.
std::vector<std::string> chat_server_args(const LlmServerConfig& config, double nvidia_gb, double amd_gb,
                                          std::uint16_t port, const std::filesystem::path& key_file);
std::vector<std::string> embed_server_args(const LlmServerConfig& config, double nvidia_gb, double amd_gb,
                                           std::uint16_t port, const std::filesystem::path& key_file);

// Whether whatever listens on the port is this user's llama-server from vorda's bin
// folder (or the configured server's folder). Nothing listening: nullopt.
std::optional<bool> port_held_by_our_server(std::uint16_t port);
// The same check against given folders (the MCP process, which creates no folder). When one
// process holds every listening socket of the port, `holder` (if given) is set to it.
std::optional<bool> port_held_by_server_in(std::uint16_t port, const std::vector<std::filesystem::path>& folders,
                                           pid_t* holder = nullptr);
std::string port_taken_text(std::uint16_t port);

// GET /health (no key needed) with the health time limit; true exactly on status 200.
bool llama_server_healthy(std::uint16_t port);
// Nothing, "llm_server not initialized" or the wrong-build text.
Status check_llama_gpu_build();
// Starts (or finds) a server; the error texts of the start.
Status spawn_llama_server(ServerKind kind, const std::vector<std::string>& args, std::chrono::milliseconds limit);
Status ensure_chat_server();
// Makes sure the embedding server runs (the start of every embedding call).
Status ensure_embed_server();
// Starts the chat server on a thread of its own unless organize runs in the cloud.
void spawn_llm_prewarm();
// Ends both servers and waits for them.
void stop_model_servers();
bool organize_runs_in_cloud();
// Whether a server child is in the slot (tests).
bool server_slot_occupied(ServerKind kind);
std::optional<int> server_pid(ServerKind kind);

// ---- idle unloading ----
// The limit: 60 s when organize runs in the cloud, else FENLOW_IDLE_UNLOAD_SECS (600 s
// when unset, malformed or below 1).
std::int64_t idle_unload_limit_secs();
// One pass of the unloader after its sleep: answers whether it unloaded the chat server.
bool idle_unload_pass();

// The base address "http://127.0.0.1:{port}".
std::string local_server_url(std::uint16_t port, const std::string& path);

}  // namespace vorda::engines
