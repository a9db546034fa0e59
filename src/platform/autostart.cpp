/*
 * Builds and manages one desktop entry in the user's configuration folder, and the file's presence
 * is the whole on/off state. Enabling, disabling and asking all go through the same path lookup,
 * so they agree on the file as long as the environment stays the same.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace vorda::platform {
namespace {

// Quoting of the Exec key of desktop entries: the path in double quotes, with the
// reserved characters escaped.
std::string quote_exec(const std::string& s) {
  // A doubled percent sign stands for a literal one, since a single one begins a field code:
  // /opt/a$b/5% becomes "/opt/a\$b/5%%".
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

fs::path autostart_entry_path() {
  fs::path config;
  // A relative or empty value is passed over like an unset one, and HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    config = fs::path(home) / ".config";
  } else {
    return {};
  }
  return config / "autostart" / "vorda.desktop";
}

Status enable_autostart(const fs::path& program) {
  fs::path entry = autostart_entry_path();
  if (entry.empty()) return err("No configuration folder for start at login.");
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return err("Cannot create " + entry.parent_path().string() + ": " + ec.message());
  fs::path tmp = entry;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=vorda\n"
           "Comment=Offline AI note taker\n"
           "Exec=" << quote_exec(program.string()) << "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    if (!out) return err("Cannot write " + tmp.string());
  }
  fs::rename(tmp, entry, ec);
  if (ec) return err("Cannot write " + entry.string() + ": " + ec.message());
  return {};
}

Status disable_autostart() {
  fs::path entry = autostart_entry_path();
  if (entry.empty()) return {};
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  fs::remove(entry, ec);
  if (ec) return err("Cannot remove " + entry.string() + ": " + ec.message());
  return {};
}

bool autostart_enabled() {
  std::error_code ec;
  fs::path entry = autostart_entry_path();
  // The entry's text is not read: one that starts another program still counts as enabled.
  return !entry.empty() && fs::is_regular_file(entry, ec);
}

}  // namespace vorda::platform
