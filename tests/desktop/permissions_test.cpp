/*
 * Pins down which calls from the page are let through and which are turned away. All but the last
 * test take the capability from page_capability() and hand it to decide_call with a command name
 * and a Caller; the Decision that comes back says whether the call is allowed, of which kind it
 * is, and the refusal text if not. Names of the form "plugin:group|command" pass only when the
 * capability lists them, while other names pass without a grant. Both kinds also depend on the
 * caller's window and origin. The last test checks the splitting of such names, which the count of
 * groups relies on.
 */
#include "desktop/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorda::desktop {
namespace {

const Caller kMain{"main", true};

// The keys are a sample that touches each of the fifteen groups at least once; the full number of
// keys is held by the size check on the capability.
TEST(PagePermissions, GrantedModuleCommandsAreAllowedFromMain) {
  const Capability cap = page_capability();
  const char* granted[] = {
      "plugin:app|version",
      "plugin:app|name",
      "plugin:autostart|enable",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:event|emit_to",
      "plugin:fs|read_text_file",
      "plugin:fs|scope-app-recursive",
      "plugin:global-shortcut|register",
      "plugin:global-shortcut|unregister",
      "plugin:global-shortcut|is_registered",
      "plugin:image|from_bytes",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:path|resolve_directory",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:shell|open",
      "plugin:tray|set_visible",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:webview|internal_toggle_devtools",
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|close",
      "plugin:window|set_min_size",
      "plugin:window|start_dragging",
      "plugin:window|inner_size",
  };
  for (const char* key : granted) {
    Decision d = decide_call(cap, key, kMain);
    EXPECT_TRUE(d.allowed) << key << ": " << d.refusal;
    EXPECT_EQ(d.kind, CallKind::Module) << key;
  }
}

// Besides ungranted commands, the list holds near misses of granted ones: an empty command or
// group, a trailing space, a capital letter, an extra "core:". They show that a key must match
// exactly, so "plugin:window|minimize " fails where "plugin:window|minimize" passes.
TEST(PagePermissions, OtherModuleCommandsAreRefused) {
  const Capability cap = page_capability();
  const char* refused[] = {
      "plugin:window|maximize",
      "plugin:window|set_title",
      "plugin:window|unminimize",
      "plugin:window|set_size",
      "plugin:global-shortcut|unregister_all",
      "plugin:log|log",
      "plugin:log|attach_logger",
      "plugin:fs|write_file",
      "plugin:fs|remove",
      "plugin:shell|execute",
      "plugin:shell|spawn",
      "plugin:process|exit",
      "plugin:webview|set_webview_size",
      "plugin:app|app_hide",
      "plugin:nope|nope",
      "plugin:window|",
      "plugin:|minimize",
      "plugin:window|minimize ",
      "plugin:Window|minimize",
      "plugin:core:window|minimize",
  };
  for (const char* key : refused) {
    Decision d = decide_call(cap, key, kMain);
    EXPECT_FALSE(d.allowed) << key;
    // The refusal repeats the key unchanged, trailing space included.
    EXPECT_EQ(d.refusal, std::string("Command ") + key + " not allowed");
  }
}

TEST(PagePermissions, TheCapabilityHoldsExactlyTheListedKeysAndNothingOfLog) {
  const Capability cap = page_capability();
  std::set<std::string> groups;
  for (const auto& [key, grants] : cap.allowed) {
    std::string group, command;
    ASSERT_TRUE(split_module_key(key, group, command)) << key;
    groups.insert(group);
    // Has to be an ASSERT: with no grant in the list, grants[0] below would read past its end.
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants[0].origin, OriginKind::Local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
  }
  // Catches a key added to or dropped from a group that keeps other keys, which the set of groups
  // alone would miss. A deliberate change to the capability must change this number too.
  EXPECT_EQ(cap.allowed.size(), 118u);
  EXPECT_EQ(groups, (std::set<std::string>{"app", "autostart", "event", "fs", "global-shortcut", "image", "menu", "path",
                                           "process", "resources", "shell", "tray", "updater", "webview", "window"}));
  EXPECT_TRUE(cap.fs_scope.allow.empty());
  EXPECT_TRUE(cap.fs_scope.deny.empty());
}

TEST(PagePermissions, OwnCommandsNeedNoGrantButOnlyMainAtTheAppOriginMayCall) {
  const Capability cap = page_capability();
  Decision own = decide_call(cap, "list_notes", kMain);
  EXPECT_TRUE(own.allowed);
  EXPECT_EQ(own.kind, CallKind::Own);
  EXPECT_TRUE(decide_call(cap, "nope", kMain).allowed);  // unknown names are the dispatcher's to answer

  struct Case {
    const char* command;
    Caller caller;
  };
  // Each case breaks just one condition, the label or the origin. "main-2" shows that the label is
  // compared whole, not by its beginning.
  const Case cases[] = {
      {"list_notes", {"main", false}},
      {"plugin:app|version", {"main", false}},
      {"list_notes", {"other", true}},
      {"plugin:window|minimize", {"other", true}},
      {"plugin:window|minimize", {"main-2", true}},
      {"plugin:window|minimize", {"", true}},
  };
  for (const auto& c : cases) {
    Decision d = decide_call(cap, c.command, c.caller);
    EXPECT_FALSE(d.allowed) << c.command << " from " << c.caller.window_label << "/" << c.caller.app_origin;
    EXPECT_FALSE(d.refusal.empty());
  }
  EXPECT_EQ(decide_call(cap, "list_notes", {"main", false}).refusal,
            "Command list_notes refused: the page is not the application's own");
}

TEST(PagePermissions, ModuleKeysSplitIntoGroupAndCommand) {
  std::string g, c;
  ASSERT_TRUE(split_module_key("plugin:global-shortcut|register", g, c));
  EXPECT_EQ(g, "global-shortcut");
  EXPECT_EQ(c, "register");
  // Without the "plugin:" prefix, or without the bar as in the next check, there is nothing to
  // split and the result is false.
  EXPECT_FALSE(split_module_key("list_notes", g, c));
  EXPECT_FALSE(split_module_key("plugin:window", g, c));
}

}  // namespace
}  // namespace vorda::desktop
