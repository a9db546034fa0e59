// The MCP server of the `--mcp` mode: the server handler with its tools, and the stdio
// serving of one connection against the database.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "mcp/router.h"
#include "store/db.h"

namespace vorda::mcp {

// The server handler of one MCP process; built once at start, read-only afterwards and
// shared by every request without a lock.
struct McpServer {
  std::filesystem::path audio_folder;  // "audio" beside the database file
  ToolRouter router;
  std::shared_ptr<store::Db> db;
};

// Builds the server with every tool whose body exists, in catalog order.
std::unique_ptr<McpServer> new_mcp_server(std::filesystem::path audio_folder, std::shared_ptr<store::Db> db);

// The audio folder of a database path: "audio" in the database file's folder, or the
// relative "audio" when the path has no folder part.
std::filesystem::path audio_folder_for(const std::filesystem::path& db_path);

// Opening attempts and the pause after failed attempt k (k × step).
struct OpenRetry {
  int attempts = 8;
  std::chrono::milliseconds step{150};
};

// How long after the end of its input the process ends at the latest, with status 0,
// whatever still runs then.
inline constexpr std::chrono::milliseconds kEndAfterInput{900};

// Opens the database (with the retries), then serves MCP on standard input and output
// until the client closes its input. Answers the process exit status: 0 after a served
// connection; 1 after writing one "fenlow mcp: ..." line on standard error. Should the
// client close its input while the database is still waited for (another process holds it),
// the wait is called off kAnswerGrace later and the start fails ("... (the input ended
// during the wait)"). Standard output carries protocol lines only: anything else that writes
// to it during the connection is sent to standard error instead. Once the input has ended
// after the handshake, the process ends within kEndAfterInput, running or not.
int serve_mcp_stdio(const std::filesystem::path& db_path, OpenRetry retry = {});

// The `--mcp` start: logging into the log file, the MCP mode's choice of data folder
// and database file, then serve_mcp_stdio. Answers the exit status.
int run_mcp_mode();

}  // namespace vorda::mcp
