/*
 * Covers the dictation settings from stored text to JSON answer and back. Reading is lenient: a
 * stored value that is not understood gives way to its default. Saving is strict: the first bad
 * field fails the whole call and no key changes. Rows are therefore planted directly in the
 * settings table to test reads, while saves go through the command and are checked both in the
 * answer and in the table. Both commands also set the heads-up style that dictation::hud_state
 * returns, and the last test calls the shortcut parser without a database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/dictation_fixture.h"
#include "dictation/hud.h"
#include "dictation/settings.h"
#include "dictation/shortcut.h"
#include "store/settings.h"

namespace vorda::testing {
namespace {

using nlohmann::json;

class DictationSettingsCommands : public CommandTest {
 protected:
  // Apart from screenContext, each value differs from its default, so a field that was not saved
  // shows up as the default. The rule leaves out "enabled" to show that it is filled in as true.
  json valid_args() const {
    return json{{"enabled", false},     {"screenContext", true}, {"shortcut", "Alt+D"},
                {"triggerMode", "toggle"}, {"hudMark", "pulse"},  {"hudPlace", "field"},
                {"historyKeep", "30d"},  {"thinkRules", json::array({{{"id", "a"}, {"text", "Be brief"}}})}};
  }
  // Goes around the save command's checks, which is how a test gets an invalid value into the
  // table.
  void store_setting(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store::set_setting(*db, key, value).ok());
  }
  // Gives the ids in answer order, so comparisons cover the order of the rules too.
  static std::vector<std::string> rule_ids(const json& settings) {
    std::vector<std::string> ids;
    for (const auto& r : settings["thinkRules"]) ids.push_back(r["id"].get<std::string>());
    return ids;
  }
};

TEST_F(DictationSettingsCommands, FreshSettingsAnswerTheDefaultsInOrder) {
  commands::Answer a = invoke("get_dictation_settings");
  ASSERT_TRUE(a.ok) << a.error;
  // Compared as raw text because parsing into nlohmann::json sorts the keys and would hide a
  // change in their order.
  EXPECT_EQ(a.json,
            R"({"enabled":true,"screenContext":true,"shortcut":"Ctrl+Super+Space","triggerMode":"hold",)"
            R"("hudMark":"thread","hudPlace":"caret","historyKeep":"7d","thinkRules":[)"
            R"({"id":"drop-filler-words","text":"Drop filler words","enabled":true},)"
            R"({"id":"correct-indecisiveness","text":"Correct indecisiveness","enabled":true},)"
            R"({"id":"structure-lists","text":"Structure lists as lists","enabled":true}]})");

  // A built-in rule switched off by its own key is left out of the list rather than answered with
  // enabled false. The value is trimmed and its case ignored, so " OFF " counts as off.
  store_setting("dictation_drop_fillers", " OFF ");
  EXPECT_EQ(rule_ids(ok("get_dictation_settings")), (std::vector<std::string>{"correct-indecisiveness", "structure-lists"}));
}

TEST_F(DictationSettingsCommands, StoredValuesOutsideTheirVocabulariesReadAsDefaults) {
  struct Case {
    const char* key;
    const char* stored;
    const char* field;
    json expected;
  };
  // The keys differ in how forgiving they are. Trigger mode, mark and place must match exactly, so
  // " toggle" reads as hold. Shortcut and history keep are trimmed first, but "OFF" is still not
  // "off" and gives 7d. The two switches are on unless the text is a known word for off: " False "
  // turns one off, while "no" and the empty string leave it on.
  const Case cases[] = {
      {"dictation_trigger_mode", "HOLD", "triggerMode", "hold"},
      {"dictation_trigger_mode", "double", "triggerMode", "double"},
      {"dictation_trigger_mode", " toggle", "triggerMode", "hold"},
      {"dictation_hud_mark", "Trail", "hudMark", "thread"},
      {"dictation_hud_mark", "off", "hudMark", "off"},
      {"dictation_hud_place", "screen", "hudPlace", "screen"},
      {"dictation_hud_place", "desk", "hudPlace", "caret"},
      {"dictation_shortcut", "  Alt+D ", "shortcut", "Alt+D"},
      {"dictation_shortcut", "Ctrl+A+B", "shortcut", "Ctrl+Super+Space"},
      {"dictation_shortcut", "", "shortcut", "Ctrl+Super+Space"},
      {"dictation_history_keep", " 30d ", "historyKeep", "30d"},
      {"dictation_history_keep", "14d", "historyKeep", "7d"},
      {"dictation_history_keep", "OFF", "historyKeep", "7d"},
      {"system_dictation", "off", "enabled", false},
      {"system_dictation", "", "enabled", true},
      {"dictation_screen_context", " False ", "screenContext", false},
      {"dictation_screen_context", "no", "screenContext", true},
  };
  for (const auto& c : cases) {
    store_setting(c.key, c.stored);
    EXPECT_EQ(ok("get_dictation_settings")[c.field], c.expected) << c.key << " = \"" << c.stored << "\"";
    // Several cases share a key and the defaults are expected elsewhere, so each case starts from
    // an empty table.
    sql("DELETE FROM settings");
  }
}

TEST_F(DictationSettingsCommands, StoredRulesReplaceTheBuiltInsOnlyWhenTheyRead) {
  // Text that is not JSON counts as no stored rules, so the three built-ins answer, and
  // dictation_drop_fillers still takes one away.
  store_setting("dictation_think_rules", "not json");
  EXPECT_EQ(rule_ids(ok("get_dictation_settings")).size(), 3u);
  store_setting("dictation_drop_fillers", "0");
  EXPECT_EQ(rule_ids(ok("get_dictation_settings")).size(), 2u);

  // An empty array is a valid list, so it replaces the built-ins instead of falling back to them.
  store_setting("dictation_think_rules", " [] ");
  EXPECT_EQ(ok("get_dictation_settings")["thinkRules"], json::array());

  // Missing fields read as empty id and text and enabled true; the read normalizes.
  store_setting("dictation_think_rules", R"([{"text":" Use British spelling ","enabled":false,"extra":1},{"id":"x"}])");
  // The second stored rule has an id but no text and is dropped. The first keeps its trimmed text,
  // gets a generated 36-character id, and comes back enabled although false was stored.
  json rules = ok("get_dictation_settings")["thinkRules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["text"], "Use British spelling");
  EXPECT_EQ(rules[0]["enabled"], true);
  EXPECT_EQ(rules[0]["id"].get<std::string>().size(), 36u);
}

TEST_F(DictationSettingsCommands, ReadingAppliesTheHeadsUpStyle) {
  store_setting("dictation_hud_mark", "pulse");
  store_setting("dictation_hud_place", "screen");
  ok("get_dictation_settings");
  // The heads-up state lives outside the database, so this shows that the read command itself
  // passed the stored style on.
  auto hud = dictation::hud_state();
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->mark, dictation::HudMark::pulse);
  EXPECT_EQ(hud->place, dictation::HudPlace::screen);

  // Saving applies the style as well: the place moves from screen to field without another read in
  // between.
  json args = valid_args();
  ok("set_dictation_settings", args);
  hud = dictation::hud_state();
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->mark, dictation::HudMark::pulse);
  EXPECT_EQ(hud->place, dictation::HudPlace::field);
}

TEST_F(DictationSettingsCommands, SavingStoresEveryKeyAndAnswersTheStoredSettings) {
  json args = valid_args();
  // Only the outer spaces are trimmed. Those around the plus signs stay in both the answer and the
  // stored text.
  args["shortcut"] = "  Ctrl + Shift + F9 ";
  args["historyKeep"] = " 30d ";
  json answer = ok("set_dictation_settings", args);
  EXPECT_EQ(answer["enabled"], false);
  EXPECT_EQ(answer["shortcut"], "Ctrl + Shift + F9");
  EXPECT_EQ(answer["triggerMode"], "toggle");
  EXPECT_EQ(answer["hudMark"], "pulse");
  EXPECT_EQ(answer["hudPlace"], "field");
  EXPECT_EQ(answer["historyKeep"], "30d");
  EXPECT_EQ(answer["thinkRules"], json::parse(R"([{"id":"a","text":"Be brief","enabled":true}])"));

  // Booleans are stored as the words "on" and "off", and the rules as one JSON text.
  EXPECT_EQ(setting("system_dictation"), "off");
  EXPECT_EQ(setting("dictation_screen_context"), "on");
  EXPECT_EQ(setting("dictation_shortcut"), "Ctrl + Shift + F9");
  EXPECT_EQ(setting("dictation_history_keep"), "30d");
  EXPECT_EQ(setting("dictation_think_rules"), R"([{"id":"a","text":"Be brief","enabled":true}])");
  // A later read must agree with what the save answered, field for field.
  EXPECT_EQ(ok("get_dictation_settings"), answer);

  // An empty rule list is stored as such and stays empty (not the built-ins).
  args["thinkRules"] = json::array();
  EXPECT_EQ(ok("set_dictation_settings", args)["thinkRules"], json::array());
  EXPECT_EQ(setting("dictation_think_rules"), "[]");
  EXPECT_EQ(ok("get_dictation_settings")["thinkRules"], json::array());
}

TEST_F(DictationSettingsCommands, InvalidSettingsAnswerTheFirstFailureAndStoreNothing) {
  struct Case {
    const char* key;
    json value;
    const char* error;
  };
  // A save is stricter than a read: " hold" is refused here, where the read would fall back to
  // hold. The overlong shortcut is 4 + 71 + 6 = 81 bytes and gets the same message as a blank one.
  // "Space+Ctrl" fails because the modifiers must come before the main key.
  const Case cases[] = {
      {"shortcut", "   ", "Press a shortcut."},
      {"shortcut", "Ctrl" + std::string(71, ' ') + "+Space", "Press a shortcut."},  // 81 bytes, else valid
      {"shortcut", "Ctrl+A+B", "The desktop will not register that shortcut."},
      {"shortcut", "Ctrl+Shift", "The desktop will not register that shortcut."},
      {"shortcut", "Space+Ctrl", "The desktop will not register that shortcut."},
      {"triggerMode", "Hold", "Choose hold, toggle, or hold with double-tap."},
      {"triggerMode", " hold", "Choose hold, toggle, or hold with double-tap."},
      {"hudMark", "bars", "Choose thread, trail, pulse, or off."},
      {"hudPlace", "Caret", "Choose caret, field, or screen."},
      {"historyKeep", "14d", "Choose Off, 1 day, 7 days, or 30 days."},
  };
  for (const auto& c : cases) {
    // Each case starts from valid arguments, so the one replaced field is the only possible cause
    // of the failure.
    json args = valid_args();
    args[c.key] = c.value;
    EXPECT_EQ(fails("set_dictation_settings", args), c.error) << c.key << " = " << c.value;
  }
  // The shortcut is checked first.
  json both = valid_args();
  both["shortcut"] = "";
  both["historyKeep"] = "14d";
  EXPECT_EQ(fails("set_dictation_settings", both), "Press a shortcut.");
  // No save has succeeded yet in this test, so a single row here would mean that a refused call
  // wrote something.
  EXPECT_EQ(text_of("SELECT CAST(count(*) AS TEXT) FROM settings"), "0");
  // 80 bytes are taken.
  json longest = valid_args();
  // The length is measured after trimming: 82 bytes come in, and 4 + 70 + 6 = 80 remain.
  longest["shortcut"] = " Ctrl" + std::string(70, ' ') + "+Space ";
  EXPECT_EQ(ok("set_dictation_settings", longest)["shortcut"], "Ctrl" + std::string(70, ' ') + "+Space");
}

TEST_F(DictationSettingsCommands, MissingOrIllTypedArgumentsFailBeforeAnythingRuns) {
  json args = valid_args();
  args.erase("thinkRules");
  // rfind with position 0 matches only at the start, so this is a prefix test; the detail after
  // the prefix is left open.
  EXPECT_EQ(fails("set_dictation_settings", args).rfind("invalid args `thinkRules` for command `set_dictation_settings`", 0), 0u);
  args = valid_args();
  args["enabled"] = "yes";
  EXPECT_EQ(fails("set_dictation_settings", args).rfind("invalid args `enabled` for command `set_dictation_settings`", 0), 0u);
  args = valid_args();
  // A wrong type inside a rule is reported against the whole thinkRules argument.
  args["thinkRules"] = json::array({{{"text", 5}}});
  EXPECT_EQ(fails("set_dictation_settings", args).rfind("invalid args `thinkRules`", 0), 0u);
  EXPECT_EQ(text_of("SELECT CAST(count(*) AS TEXT) FROM settings"), "0");
}

TEST_F(DictationSettingsCommands, AFailedWriteLeavesEveryKeyAsItWas) {
  json args = valid_args();
  // This save creates the rows. The trigger below fires on UPDATE only, so without existing rows
  // the second save would not hit it.
  ok("set_dictation_settings", args);
  // The last of the eight writes fails.
  sql("CREATE TRIGGER no_rules BEFORE UPDATE ON settings WHEN NEW.key='dictation_think_rules' "
      "BEGIN SELECT RAISE(ABORT, 'rules are read-only'); END");
  args["enabled"] = true;
  args["shortcut"] = "Ctrl+Alt+R";
  args["historyKeep"] = "off";
  // The trigger's own text reaches the caller, which shows that the write failed in the database
  // and was not refused by the argument checks.
  EXPECT_NE(fails("set_dictation_settings", args).find("rules are read-only"), std::string::npos);
  // These keys are written before the rules, so finding the first save's values shows that the
  // eight writes succeed or fail together.
  EXPECT_EQ(setting("system_dictation"), "off");
  EXPECT_EQ(setting("dictation_shortcut"), "Alt+D");
  EXPECT_EQ(setting("dictation_history_keep"), "30d");
}

TEST_F(DictationSettingsCommands, RulesAreNormalized) {
  json rules = json::array();
  // Ids are trimmed before they are compared, so " same " and "same" collide. The first rule keeps
  // the id and the second is given a new one.
  rules.push_back({{"id", " same "}, {"text", " First "}, {"enabled", false}});
  rules.push_back({{"id", "same"}, {"text", "Second"}});
  // A rule with blank text is dropped before its id is claimed, which leaves "gone" free for the
  // next rule.
  rules.push_back({{"id", "gone"}, {"text", "   "}});
  rules.push_back({{"id", "gone"}, {"text", "Keeps the id of a dropped rule"}});
  rules.push_back({{"text", std::string(299, 'x') + "\u00e9"}});  // 300 characters, 301 bytes
  for (int i = 0; i < 40; ++i) rules.push_back({{"id", "r" + std::to_string(i)}, {"text", "rule " + std::to_string(i)}});
  json args = valid_args();
  args["thinkRules"] = rules;
  json stored = ok("set_dictation_settings", args)["thinkRules"];
  // 45 rules go in and the blank one is dropped, leaving 44, of which the first 40 are kept. Four
  // of those come before r0, so index 39 is r35 and r36 to r39 are cut.
  ASSERT_EQ(stored.size(), 40u);
  EXPECT_EQ(stored[0], json::parse(R"({"id":"same","text":"First","enabled":true})"));
  EXPECT_NE(stored[1]["id"], "same");
  EXPECT_EQ(stored[1]["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(stored[2]["id"], "gone");
  // The text of 300 characters is cut to its first 240.
  EXPECT_EQ(stored[3]["text"], std::string(240, 'x'));
  EXPECT_EQ(stored[39]["id"], "r35");
  EXPECT_EQ(json::parse(setting("dictation_think_rules")), stored);
}

TEST(DictationShortcut, ParsesModifiersThenOneMainKey) {
  using dictation::parse_shortcut;
  struct Case {
    const char* text;
    unsigned modifiers;
    std::uint32_t keysym;
    const char* key;
  };
  // Names match in any case and have aliases: Control is Ctrl, Meta is Super, and KeyQ is Q. A
  // letter gives the lowercase keysym but an uppercase key name. The last row shows that a
  // function key needs no modifier.
  const Case good[] = {
      {"Ctrl+Super+Space", dictation::kModCtrl | dictation::kModSuper, 0x20, "Space"},
      {"alt+d", dictation::kModAlt, 'd', "D"},
      {" Control + Shift + F12 ", dictation::kModCtrl | dictation::kModShift, 0xffc9, "F12"},
      {"Meta+KeyQ", dictation::kModSuper, 'q', "Q"},
      {"Ctrl+/", dictation::kModCtrl, '/', "/"},
      {"Shift+Numpad7", dictation::kModShift, 0xffb7, "Numpad7"},
      {"Ctrl+ArrowUp", dictation::kModCtrl, 0xff52, "ArrowUp"},
      {"F5", 0, 0xffc2, "F5"},
  };
  for (const auto& c : good) {
    auto s = parse_shortcut(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
    // Compares modifiers, keysym and key name together, so an alias must also come out under its
    // usual name.
    EXPECT_EQ(*s, (dictation::Shortcut{c.modifiers, c.keysym, c.key})) << c.text;
  }
  // Refused in turn: nothing at all, no main key, an empty part, two main keys, a main key before
  // a modifier, an unknown name, function key numbers out of range, a letter outside ASCII, and a
  // numpad key above 9.
  for (const char* bad : {"", "Ctrl", "Ctrl+", "Ctrl++A", "A+B", "Space+Ctrl", "Ctrl+Hyper", "Ctrl+F25", "Ctrl+F0",
                          "Ctrl+é", "Ctrl+Numpad10"}) {
    EXPECT_FALSE(parse_shortcut(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vorda::testing
