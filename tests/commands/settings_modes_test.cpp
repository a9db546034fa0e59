// The organizer's modes and start at login.
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "commands/settings_fixture.h"
#include "platform/paths.h"

namespace vorda::testing {
namespace {

using ModeCommands = SettingsCommandTest;

// The ids of the enabled modes in an answer, after checking it lists the five in order.
std::vector<std::string> enabled_ids(const nlohmann::json& modes) {
  // ids takes every mode and on just the enabled ones, both in the order of the answer. A wrong
  // list marks the test as failed, but the function still returns, so the caller's own comparison
  // runs too.
  std::vector<std::string> ids, on;
  for (const auto& m : modes) {
    ids.push_back(m["id"]);
    if (m["enabled"] == true) on.push_back(m["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"developer", "meetings", "ideas", "personal", "research"}));
  return on;
}

TEST_F(ModeCommands, ListingShowsTheDefaultWithoutWritingIt) {
  const std::string text = invoke("list_organizer_modes").json;
  // A prefix check on the raw text, because parsing would lose the order of the keys id, label,
  // description and enabled.
  EXPECT_EQ(text.rfind("[{\"id\":\"developer\",\"label\":\"Developer\",\"description\":\"Code, bugs, architecture, PRs, "
                       "TODOs, tech decisions\",\"enabled\":true},{\"id\":\"meetings\",\"label\":\"Meetings\"",
                       0),
            0u)
      << text;
  EXPECT_EQ(enabled_ids(nlohmann::json::parse(text)), std::vector<std::string>{"developer"});
  // The default "developer" is worked out on reading; listing must not turn it into a stored
  // choice.
  EXPECT_EQ(setting("organizer_modes"), "<none>");
}

TEST_F(ModeCommands, StoredListsReadAsTheStoreReadsThem) {
  struct Case {
    const char* stored;
    std::vector<std::string> enabled;
  };
  // An empty list is a real choice and enables nothing, while text that does not parse, or a list
  // with anything but strings in it, falls back to the default. In the last case "Ideas" is
  // dropped because ids are case-sensitive, and the answer follows the listing's order, not the
  // stored one: meetings before research.
  for (const Case& c : {Case{"[]", {}}, Case{"not json", {"developer"}}, Case{"[\"ideas\",3]", {"developer"}},
                        Case{"[\"research\",\"Ideas\",\"meetings\"]", {"meetings", "research"}}}) {
    put("organizer_modes", c.stored);
    EXPECT_EQ(enabled_ids(ok("list_organizer_modes")), c.enabled) << c.stored;
    EXPECT_EQ(setting("organizer_modes"), c.stored);
  }
}

TEST_F(ModeCommands, SwitchingAppendsRemovesAndAlwaysWrites) {
  // With no row stored, the change starts from the default, so "developer" is saved along with the
  // new mode.
  EXPECT_EQ(enabled_ids(ok("set_organizer_mode", {{"id", "ideas"}, {"enabled", true}})),
            (std::vector<std::string>{"developer", "ideas"}));
  EXPECT_EQ(setting("organizer_modes"), R"(["developer","ideas"])");
  ok("set_organizer_mode", {{"id", "developer"}, {"enabled", false}});
  EXPECT_EQ(setting("organizer_modes"), R"(["ideas"])");
  // Enabling a mode that is already on adds no second copy.
  ok("set_organizer_mode", {{"id", "ideas"}, {"enabled", true}});
  EXPECT_EQ(setting("organizer_modes"), R"(["ideas"])");
  ok("set_organizer_mode", {{"id", "developer"}, {"enabled", true}});
  // The stored order is the order of switching on: "developer" was removed and comes back at the
  // end.
  EXPECT_EQ(setting("organizer_modes"), R"(["ideas","developer"])");

  // An id that is no mode changes nothing, but the list is written back, cleaned.
  put("organizer_modes", R"(["ideas","bogus","ideas"])");
  EXPECT_EQ(enabled_ids(ok("set_organizer_mode", {{"id", "Ideas"}, {"enabled", true}})),
            std::vector<std::string>{"ideas"});
  // Cleaning drops ids that are no mode, here "bogus", but not repeats, so both copies of "ideas"
  // stay.
  EXPECT_EQ(setting("organizer_modes"), R"(["ideas","ideas"])");
  // Switching off removes every copy at once; a single leftover would keep the mode enabled.
  ok("set_organizer_mode", {{"id", "ideas"}, {"enabled", false}});
  EXPECT_EQ(setting("organizer_modes"), "[]");

  sql("DELETE FROM settings");
  ok("set_organizer_mode", {{"id", "Ideas"}, {"enabled", true}});
  // Even an unknown id causes a write: with no row to start from, the default list is stored.
  EXPECT_EQ(setting("organizer_modes"), R"(["developer"])");
}

TEST_F(ModeCommands, ArgumentsAreCheckedInOrder) {
  // Each call leaves out one argument, and the message must name that one.
  EXPECT_NE(fails("set_organizer_mode", {{"enabled", true}}).find("invalid args `id`"), std::string::npos);
  EXPECT_NE(fails("set_organizer_mode", {{"id", "ideas"}}).find("invalid args `enabled`"), std::string::npos);
  EXPECT_EQ(setting("organizer_modes"), "<none>");
}

TEST_F(ModeCommands, AFailedSaveKeepsTheStoredList) {
  put("organizer_modes", R"(["meetings"])");
  // Comes after the put, which the same refusal would stop as well.
  refuse_writes_of("organizer_modes");
  EXPECT_NE(fails("set_organizer_mode", {{"id", "ideas"}, {"enabled", true}}).find("disk is full"), std::string::npos);
  EXPECT_EQ(setting("organizer_modes"), R"(["meetings"])");
}

TEST_F(ModeCommands, TogglesAtTheSameTimeNeverUndoEachOther) {
  put("organizer_modes", "[]");
  const std::vector<std::string> ids = {"developer", "meetings", "ideas", "personal", "research"};
  std::vector<std::thread> threads;
  for (const std::string& id : ids) {
    // Each thread switches only its own mode, but all of them rewrite the same stored list. If
    // reading, changing and writing were not one step, a thread could save a list it read before
    // another's change and so drop that mode.
    threads.emplace_back([this, id] {
      for (int i = 0; i < 40; ++i) {
        invoke("set_organizer_mode", {{"id", id}, {"enabled", false}});
        // The last call of every thread switches its mode on, so all five must be in the final
        // list.
        invoke("set_organizer_mode", {{"id", id}, {"enabled", true}});
      }
    });
  }
  for (auto& t : threads) t.join();
  auto stored = nlohmann::json::parse(setting("organizer_modes"));
  std::vector<std::string> got(stored.begin(), stored.end());
  // The threads finish in any order and the list keeps the order of switching, so both sides are
  // sorted before they are compared.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = ids;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// ---- start at login ----

using AutostartCommand = SettingsCommandTest;

TEST_F(AutostartCommand, WritesTheEntryInTheUsersAutostartFolder) {
  const std::filesystem::path config = fresh_dir("config");
  // The autostart folder is looked up under this variable, so pointing it at a fresh folder keeps
  // the test away from the real user's login entries.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_TRUE(ok("enable_autostart").is_null());
  const std::string entry = read_file(config / "autostart" / "vorda.desktop");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  // The quotes keep a program path with spaces in one piece. The line breaks on both sides make
  // sure this is the whole line.
  EXPECT_NE(entry.find("\nExec=\"" + platform::current_exe().string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;

  // Again: the entry is replaced, not doubled.
  EXPECT_TRUE(ok("enable_autostart").is_null());
  EXPECT_EQ(read_file(config / "autostart" / "vorda.desktop"), entry);
}

TEST_F(AutostartCommand, AnUnwritableFolderIsAnError) {
  const std::filesystem::path config = fresh_dir("config");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // A plain file with the folder's name stops the folder from being made, whatever rights the test
  // runs with.
  write_file(config / "autostart", "a file where the folder belongs");
  EXPECT_NE(fails("enable_autostart").find("autostart"), std::string::npos);
}

}  // namespace
}  // namespace vorda::testing
