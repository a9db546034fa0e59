/*
 * Decides which calls of the page may run. page_capability turns the table of grants into a map
 * keyed by the full command name, and decide_call checks a call against it: first the origin, then
 * the window, and for module commands a grant as well. The answer is a Decision holding either
 * permission or the refusal text; nothing is run here. split_module_key cuts a module command's
 * name into the group and command that run_module_command expects.
 */
#include "desktop/permissions.h"

#include <initializer_list>

namespace vorda::desktop {
namespace {

constexpr std::string_view kMainWindow = "main";

// A grant only lets a call through. Groups such as "menu" or "tray" are listed, yet
// run_module_command answers that they are not available.
struct GroupGrants {
  const char* group;
  std::initializer_list<const char*> commands;
};

// The page's grants, by module group. The "fs" entries "scope-app-index" and
// "scope-app-recursive" are listed by that group's default set although no command bears
// those names; they are kept so the table matches the default set.
const GroupGrants kGrants[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_min_size",
      "start_dragging", "theme", "title", "toggle_maximize"}},
};

// "main*" matches "main" and "main-2", a lone "*" matches every label, and an empty pattern
// matches only an empty label.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Patterns are plain labels or end in "*" for a prefix.
  if (!pattern.empty() && pattern.back() == '*') return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == label;
}

}  // namespace

// Builds keys such as "plugin:window|minimize". fs_scope is left empty, which makes fs_module
// refuse every path although "fs" commands have grants.
Capability page_capability() {
  Capability cap;
  for (const auto& g : kGrants) {
    for (const char* c : g.commands) {
      std::string key = std::string(kModulePrefix) + g.group + "|" + c;
      cap.allowed[key].push_back(Grant{OriginKind::Local, {std::string(kMainWindow)}});
    }
  }
  return cap;
}

// The first bar separates, so "plugin:a|b|c" gives "a" and "b|c". An empty group or command is
// refused, and on false the two outputs keep their old values.
bool split_module_key(std::string_view key, std::string& group, std::string& command) {
  if (!key.starts_with(kModulePrefix)) return false;
  key.remove_prefix(kModulePrefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return false;
  group = std::string(key.substr(0, bar));
  command = std::string(key.substr(bar + 1));
  return true;
}

Decision decide_call(const Capability& capability, std::string_view command, const Caller& caller) {
  Decision d;
  // Set before the checks so that a refused call also carries its right kind.
  d.kind = command.starts_with(kModulePrefix) ? CallKind::Module : CallKind::Own;
  // Nothing is accepted from a page at a foreign origin or from another window, the
  // program's own commands included.
  if (!caller.app_origin) {
    d.refusal = "Command " + std::string(command) + " refused: the page is not the application's own";
    return d;
  }
  // The label is compared with "main" itself, so a grant for another window would have no effect
  // while this check stands.
  if (caller.window_label != kMainWindow) {
    d.refusal = "Command " + std::string(command) + " refused: window " + caller.window_label + " may not call it";
    return d;
  }
  // Own commands need no grant, and their names are not checked here: an unknown one is accepted
  // and left to the dispatcher.
  if (d.kind == CallKind::Own) {
    d.allowed = true;
    return d;
  }
  auto it = capability.allowed.find(command);
  if (it != capability.allowed.end()) {
    for (const auto& grant : it->second) {
      if (grant.origin != OriginKind::Local) continue;
      for (const auto& pattern : grant.windows) {
        if (label_matches(pattern, caller.window_label)) {
          d.allowed = true;
          return d;
        }
      }
    }
  }
  d.refusal = "Command " + std::string(command) + " not allowed";
  return d;
}

}  // namespace vorda::desktop
