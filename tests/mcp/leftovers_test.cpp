// `vorda --mcp` starting against a data folder where writers killed in the middle of an atomic
// write left temporary files: the ones older than a minute go, a younger one (maybe another
// process's write in progress) stays, and nothing outside the data folder is swept.
#include <gtest/gtest.h>

#include <filesystem>

#include "child.h"
#include "support/killed_writer.h"
#include "support/test_env.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kFirstRequest =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// One start of `vorda --mcp`: it answers the handshake and ends when its input closes.
void start_mcp(const fs::path& appdata, const fs::path& config) {
  Child c({(binary_dir() / "vorda").string(), "--mcp"},
          {"APPDATA=" + appdata.string(), "XDG_CONFIG_HOME=" + config.string()});
  c.send_line(kFirstRequest);
  ASSERT_TRUE(c.read_line()) << c.stderr_text();
  c.send_line(kInitialized);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0) << c.stderr_text();
}

TEST(McpLeftovers, AStartRemovesWhatKilledWritersLeftInTheDataFolderOnly) {
  const fs::path appdata = fresh_dir("appdata");
  const fs::path config = fresh_dir("config");
  const fs::path data = appdata / "app.vorda";
  fs::create_directories(data);

  // A dictionary writer and a key writer killed a while ago, and one just now.
  const fs::path old_dictionary = leftover_of_killed_writer(data / "listening-dictionary.json");
  const fs::path old_key = data / ".llama-server.key.tmp-q7W2xZ";
  write_file(old_key, "");
  const fs::path fresh = leftover_of_killed_writer(data / "listening-dictionary.json");
  ASSERT_FALSE(old_dictionary.empty());
  ASSERT_FALSE(fresh.empty());
  set_written_ago(old_dictionary, 2min);
  set_written_ago(old_key, 10min);
  // Other programs' folders, where the desktop application writes their MCP configuration:
  // beside the data folder (APPDATA is set) and in the configuration folder.
  const fs::path others[] = {appdata / "Claude" / ".claude_desktop_config.json.tmp-Ab12Cd",
                             config / "Code" / "User" / ".mcp.json.tmp-Cd34Ef"};
  for (const fs::path& other : others) {
    write_file(other, "{}");
    set_written_ago(other, 1h);
  }

  start_mcp(appdata, config);
  EXPECT_FALSE(fs::exists(old_dictionary));
  EXPECT_FALSE(fs::exists(old_key));
  EXPECT_TRUE(fs::exists(fresh));
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other;
}

}  // namespace
}  // namespace vorda::testing
