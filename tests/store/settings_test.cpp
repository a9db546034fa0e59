/*
 * Checks how settings come back from a test database: the raw text exactly as stored, and readers
 * that turn it into a mode, a list or a flag and fall back to a default. A key that a test has not
 * yet written shows the default, so those checks come before the first write to that key. The
 * value_or fallbacks differ from the expected values, so a failed read cannot pass for a right
 * answer.
 */
#include "store/settings.h"

#include "store_fixture.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;
using Strings = std::vector<std::string>;

TEST_F(StoreTest, SettingsAreReadAsStoredAndReplacedByKey) {
  auto absent = st::get_setting(*db, "never");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(st::set_setting(*db, "k", "").ok());
  // A stored empty string is a present value, unlike the missing key above, which reads as success
  // with nothing in it.
  EXPECT_EQ(st::get_setting(*db, "k").value_or({}), std::optional<std::string>(""));
  ASSERT_TRUE(st::set_setting(*db, "k", " one ").ok());
  ASSERT_TRUE(st::set_setting(*db, "k", " two ").ok());
  EXPECT_EQ(st::get_setting(*db, "k").value_or({}), std::optional<std::string>(" two "));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM settings WHERE key='k'"), 1);
}

TEST_F(StoreTest, TranscribeEngineAndWindowsBackupReaders) {
  EXPECT_EQ(st::get_transcribe_engine_setting(*db).value_or("?"), "");
  ASSERT_TRUE(st::set_setting(*db, "transcribe_engine", " Whisper ").ok());
  // This reader trims and lower-cases, while get_setting hands back " two " with its spaces.
  EXPECT_EQ(st::get_transcribe_engine_setting(*db).value_or("?"), "whisper");

  EXPECT_FALSE(st::get_transcribe_windows_backup(*db).value_or(true));
  // After trimming and case folding only "on", "true" and "1" turn it on here; "yes" reads as off.
  const std::pair<const char*, bool> cases[] = {{"on", true},   {"ON ", true}, {"true", true}, {"1", true},
                                                {"yes", false}, {"off", false}, {"", false}, {"0", false}};
  for (const auto& [v, expected] : cases) {
    ASSERT_TRUE(st::set_setting(*db, "transcribe_windows_backup", v).ok());
    EXPECT_EQ(st::get_transcribe_windows_backup(*db).value_or(!expected), expected) << v;
  }
}

TEST_F(StoreTest, OrganizerModesKeepOnlyBuiltInLenses) {
  EXPECT_EQ(st::get_organizer_modes(*db).value_or({}), Strings{"developer"});
  // The whole text must be one JSON array of strings, or the default applies: a number inside it
  // or text after it rejects the list. An unknown name is merely dropped, an empty array stays
  // empty, and repeats are kept.
  const std::pair<const char*, Strings> cases[] = {
      {"not json", {"developer"}},
      {"{\"a\":1}", {"developer"}},
      {"[\"ideas\", 3]", {"developer"}},
      {"[\"ideas\"] x", {"developer"}},
      {"[\"ideas\",\"astrology\"]", {"ideas"}},
      {"[]", {}},
      {" [\"research\",\"research\"] ", {"research", "research"}},
      // Read strictly: no byte-order mark.
      {"\xEF\xBB\xBF[\"ideas\"]", {"developer"}},
  };
  for (const auto& [stored, expected] : cases) {
    ASSERT_TRUE(st::set_setting(*db, "organizer_modes", stored).ok());
    // The fallback is {"?"} because an empty list is itself the right answer for "[]".
    EXPECT_EQ(st::get_organizer_modes(*db).value_or({"?"}), expected) << stored;
  }
  // Saving matches names exactly, so "Meetings" and " ideas" are dropped along with "astrology",
  // and both copies of "meetings" stay.
  auto saved = st::save_organizer_modes(*db, {"meetings", "Meetings", "astrology", " ideas", "meetings"});
  ASSERT_TRUE(saved.ok());
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*saved, (Strings{"meetings", "meetings"}));
  EXPECT_EQ(st::get_setting(*db, "organizer_modes").value_or({}), std::optional<std::string>("[\"meetings\",\"meetings\"]"));
}

TEST_F(StoreTest, DictationHistoryKeepReadsAsOneOfFourForms) {
  auto keep = [&] {
    auto r = db->run([](st::Conn& c) -> vorda::Result<std::string> { return st::get_dictation_history_keep(c); });
    return r.value_or("?");
  };
  EXPECT_EQ(keep(), "7d");
  // Spaces are trimmed but case counts: " 30d " reads as "30d", while "OFF" falls back to "7d".
  const std::pair<const char*, const char*> cases[] = {{" 30d ", "30d"}, {"2d", "7d"}, {"off", "off"},
                                                      {"1d", "1d"},     {"OFF", "7d"}, {"", "7d"}};
  for (const auto& [v, expected] : cases) {
    ASSERT_TRUE(st::set_setting(*db, "dictation_history_keep", v).ok());
    EXPECT_EQ(keep(), expected) << v;
  }
}

TEST_F(StoreTest, FlagSettingsReadWithTheirDefaults) {
  EXPECT_TRUE(st::read_flag_setting(*db, "voice_activation", true).value_or(false));
  EXPECT_FALSE(st::read_flag_setting(*db, "mcp_audio_access", false).value_or(true));
  ASSERT_TRUE(st::set_setting(*db, "mcp_audio_access", "").ok());
  // An empty stored value reads as on, even though the default passed in is false.
  EXPECT_TRUE(st::read_flag_setting(*db, "mcp_audio_access", false).value_or(false));
  ASSERT_TRUE(st::set_setting(*db, "session_drop_fillers", " Off").ok());
  EXPECT_FALSE(st::read_flag_setting_or_true(*db, "session_drop_fillers"));
  EXPECT_TRUE(st::read_flag_setting_or_true(*db, "dictation_drop_fillers"));
}

}  // namespace
