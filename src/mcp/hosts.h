// Registration of vorda's MCP server with other AI tools: at every desktop start an entry
// that starts `vorda --mcp` is written into the configuration files of six tools (created
// with their folders when missing), and entries left under the maker's older product names
// are moved to the current ones.
//
// The files belong to those tools, so a file is only ever replaced whole through a
// temporary file renamed over it (platform/file_replace.h), only when something in it has
// to change, and never when it cannot be read, does not parse, or was changed by another
// program while it was being updated. Every outcome is reported to the log only (module
// "mcp_hosts"): a warning for each file that could not be updated, and one line naming every
// file that was ("registered vorda MCP server in A, B, …").
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::mcp {

// The entry's name in every file.
inline constexpr const char* kHostEntryName = "vorda";

// Everything one registration run depends on.
struct HostRegistration {
  // The command of every entry: the absolute path of the program that answers `--mcp`.
  std::string executable;
  // The user profile (files .cursor/mcp.json, .claude.json, .codeium/windsurf/mcp_config.json,
  // .codex/config.toml) and the application-data folder (Claude/claude_desktop_config.json,
  // Code/User/mcp.json); a file whose base is none is skipped.
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> app_data;
  // The product's web host, and the older hosts a moved entry's "url" has replaced by it.
  std::string web_host;
  std::vector<std::string> older_web_hosts;
  // Runs after a file has been read and before it is replaced (tests change the file here).
  std::function<void(const std::filesystem::path&)> before_replace;
};

// The program that answers `vorda --mcp`, seen from the running one: the running program
// when it is named "vorda", else the "vorda" in its folder; none when there is no such
// executable file.
std::optional<std::filesystem::path> mcp_server_program();

// The registration of `program` on this machine: the user profile ($USERPROFILE, else
// $HOME), the application-data folder ($APPDATA, else the XDG config home) and the web
// hosts of the application's configuration. None when the program's path is not UTF-8.
std::optional<HostRegistration> host_registration(const std::filesystem::path& program);

// Handles the six files in order; a failure with one file never stops the next.
void register_mcp_hosts(const HostRegistration& reg);

// One JSON file: the entry `wanted` under "vorda" in the object `servers_key`, older entries
// moved; a missing file starts as `default_doc`. Whether the file was written (false when it
// needed no change or could not be updated, which is logged).
bool upsert_mcp_host_json(const std::filesystem::path& path, std::string_view servers_key,
                          const nlohmann::json& wanted, const nlohmann::json& default_doc,
                          const HostRegistration& reg);

// The TOML file, edited as text: the table "[mcp_servers.vorda]" added, renamed from an older
// name, or its command line pointed at `reg.executable`. Whether the file was written, as above.
bool upsert_mcp_host_toml(const std::filesystem::path& path, const HostRegistration& reg);

// The three lines of the TOML table for `executable`, each ended by a line feed.
std::string toml_block(std::string_view executable);

}  // namespace vorda::mcp
