// The on/off switches and the account token.
#include "commands/settings_fixture.h"

namespace vorda::testing {
namespace {

using SwitchCommands = SettingsCommandTest;

// Checks the on/off switches and the account token, both as commands and as stored rows. Each
// entry of kSwitches ties a settings key to its reading and writing commands and to the value a
// missing row gives, so a switch added there goes through every loop below. The token tests also
// compare the engines' copy, which has to follow the stored one.
struct Switch {
  const char* key;
  const char* get;
  const char* set;
  bool fallback;
};
constexpr Switch kSwitches[] = {
    {"mcp_audio_access", "get_mcp_audio_access", "set_mcp_audio_access", false},
    {"session_drop_fillers", "get_session_drop_fillers", "set_session_drop_fillers", true},
    {"voice_activation", "get_voice_activation", "set_voice_activation", true},
};

TEST_F(SwitchCommands, MissingRowsReadAsTheirDefaults) {
  // Only an absent row gives the fallback. An empty stored value is not absent and reads true,
  // even for mcp_audio_access, whose fallback is false.
  for (const Switch& s : kSwitches) EXPECT_EQ(ok(s.get), s.fallback) << s.get;
  EXPECT_EQ(ok("get_you_token"), "");
}

TEST_F(SwitchCommands, OnlyTheFalseWordsReadFalse) {
  struct Case {
    const char* stored;
    bool reads;
  };
  // The value is trimmed, no-break space included, and lower-cased before it is compared with
  // "off", "false" and "0". Everything else reads true, even "no" and "disabled".
  for (const Case& c : {Case{" OFF ", false}, Case{"False", false}, Case{"0", false}, Case{"\u00a0off\t", false},
                        Case{"no", true}, Case{"", true}, Case{"2", true}, Case{"disabled", true}, Case{"on", true},
                        Case{"offf", true}}) {
    for (const Switch& s : kSwitches) {
      put(s.key, c.stored);
      EXPECT_EQ(ok(s.get), c.reads) << s.get << " with \"" << c.stored << "\"";
    }
  }
}

TEST_F(SwitchCommands, SettingWritesOnOrOffAndAnswersTheValue) {
  for (const Switch& s : kSwitches) {
    EXPECT_EQ(ok(s.set, {{"enabled", false}}), false);
    EXPECT_EQ(setting(s.key), "off");
    EXPECT_EQ(ok(s.get), false);
    EXPECT_EQ(ok(s.set, {{"enabled", true}}), true);
    EXPECT_EQ(setting(s.key), "on");
    EXPECT_EQ(ok(s.get), true);
  }
}

TEST_F(SwitchCommands, ArgumentsAreCheckedBeforeAnythingIsWritten) {
  EXPECT_EQ(fails("set_voice_activation"),
            "invalid args `enabled` for command `set_voice_activation`: command set_voice_activation missing required key enabled");
  // "off" is how the value is stored, but the argument has to be a real boolean.
  EXPECT_NE(fails("set_voice_activation", {{"enabled", "off"}}).find("invalid type: string \"off\", expected a boolean"),
            std::string::npos);
  EXPECT_NE(fails("set_you_token", {{"token", 5}}).find("invalid args `token`"), std::string::npos);
  EXPECT_EQ(setting("voice_activation"), "<none>");
  EXPECT_EQ(setting("you_token"), "<none>");
}

TEST_F(SwitchCommands, TheTokenIsStoredTrimmedAndHandedToTheEngines) {
  EXPECT_TRUE(ok("set_you_token", {{"token", "  abc \n"}}).is_null());
  EXPECT_EQ(ok("get_you_token"), "abc");
  EXPECT_EQ(engines::current_account_token(), "abc");

  // A blank token is not ignored as a blank API key is: it clears the token in the store and in
  // the engines.
  EXPECT_TRUE(ok("set_you_token", {{"token", "   "}}).is_null());
  EXPECT_EQ(ok("get_you_token"), "");
  EXPECT_EQ(engines::current_account_token(), "");
}

TEST_F(SwitchCommands, AFailedTokenWriteKeepsTheEnginesToken) {
  ok("set_you_token", {{"token", "first"}});
  // Set after the first token is stored, since it stops every later write of that row.
  refuse_writes_of("you_token");
  EXPECT_NE(fails("set_you_token", {{"token", "second"}}).find("disk is full"), std::string::npos);
  EXPECT_EQ(ok("get_you_token"), "first");
  // The engines get a token only once it is stored, so a failed write leaves both on "first".
  EXPECT_EQ(engines::current_account_token(), "first");
}

}  // namespace
}  // namespace vorda::testing
