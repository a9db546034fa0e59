// The page's permissions: which calls the page in a window may make through the bridge.
//
// The program's own commands (names without the "plugin:" prefix) and the commands of the
// shell's modules ("plugin:{group}|{command}") arrive through the same bridge. Every call
// is accepted only from the window "main" showing the application's own origin; a module
// command additionally needs a grant in the capability.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::desktop {

inline constexpr std::string_view kModulePrefix = "plugin:";

// Pages the application serves from its own embedded files. No remote origin is ever granted.
enum class OriginKind { Local };

struct Grant {
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> windows;  // window label patterns ("main")
};

struct FsScope {
  std::vector<std::string> allow;  // empty: no path is allowed
  std::vector<std::string> deny;
};

struct Capability {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;  // command key -> grants
  FsScope fs_scope;
};

// The page's capability: the grants of window "main", local origin, no scope.
Capability page_capability();

// Who makes a call: the label of the window whose page posted it, and whether that page
// is at the application's own origin.
struct Caller {
  std::string window_label;
  bool app_origin = false;
};

enum class CallKind { Own, Module };

struct Decision {
  bool allowed = false;
  CallKind kind = CallKind::Own;
  std::string refusal;  // the error text the page receives when refused
};

// Decides a call from the page before anything runs.
Decision decide_call(const Capability& capability, std::string_view command, const Caller& caller);

// "plugin:window|minimize" -> group "window", command "minimize"; false when not of that form.
bool split_module_key(std::string_view key, std::string& group, std::string& command);

}  // namespace vorda::desktop
