// The application's fixed configuration: who the application is, its one window, how the
// page is served, where the updater looks, and the page's permissions. Decided when the
// program is built; nothing here is read from a file or changes while the program runs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/embedded_assets.h"
#include "desktop/permissions.h"

namespace vorda::desktop {

struct Identity {
  std::string product_name;  // "vorda"
  std::string version;       // "0.1.345"
  std::string identifier;    // "app.vorda": names the per-user folders the shell keeps
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;  // "vorda"
  std::string page;   // "index.html" of the embedded files
  int width = 0;      // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;  // minimum inner size; both sizes yield to a smaller monitor work area
  int min_height = 0;
  std::string background;  // the theme's background colour ("#rrggbb"), painted from the first frame
  bool centered = true;
  bool decorated = false;  // the page draws its own title bar
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool drag_drop = true;
  bool private_browsing = false;  // local storage persists between runs
  bool zoom_hotkeys = false;
};

struct PageServing {
  std::string scheme;        // the shell's own scheme serving the embedded page: "vorda"
  std::string host;          // "localhost": origin "vorda://localhost"
  std::string asset_scheme;  // the file-asset scheme: "vorda-asset"
  // The product's web service, the only other place the page may talk to.
  std::string web_service_origin;
  // The content security policy sent with every page file.
  std::string content_security_policy;
  std::string origin() const { return scheme + "://" + host; }
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order; {{target}}, {{arch}}, {{current_version}}
  std::string public_key;              // base64 of a minisign public-key file
};

inline constexpr int kIconSize = 32;

struct AppContext {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;  // exactly one: "main"
  PageServing serving;
  AssetTable assets;
  UpdaterConfig updater;
  std::array<std::uint8_t, kIconSize * kIconSize * 4> icon_rgba;  // default window icon
  Capability capability;

  const WindowConfig& main_window() const { return windows.front(); }
};

// Assembles the whole context around the table of embedded page files.
AppContext build_app_context(std::span<const EmbeddedFile> page_files);

}  // namespace vorda::desktop
