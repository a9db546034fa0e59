// The stored microphone choice (a real database file) and the command argument's two forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/devices.h"
#include "store/settings.h"
#include "support/test_env.h"

namespace {

using namespace vorda;
namespace vt = vorda::testing;
using records::MicInputSettings;

// Opens a database in a folder made for this call, through the same path and open calls as a real
// one. It checks with EXPECT because a gtest ASSERT can only stand in a function that returns
// void.
std::shared_ptr<store::Db> fresh_db() {
  auto db = store::open_db(store::db_path(vt::fresh_dir("db")));
  EXPECT_TRUE(db.ok()) << db.error();
  return *db;
}

TEST(MicChoice, UnusableStoredValuesReadAsEmpty) {
  auto db = fresh_db();
  EXPECT_EQ(audio::get_mic_input_settings(*db), MicInputSettings{});  // nothing stored
  // Each value overwrites the last under one key. They are text that is not JSON, an object
  // without liveLabel, an empty array, an array of five where four are wanted, and empty text.
  for (const char* stored : {"not json", R"({"dictationDeviceId":"a","dictationLabel":"b","liveDeviceId":"c"})", "[]",
                             R"(["a","b","c","d","e"])", ""}) {
    // The write must succeed before the read counts: after a failed write the value from the round
    // before would still be there and also read as empty.
    ASSERT_TRUE(store::set_setting(*db, "mic_input_settings", stored).ok());
    EXPECT_EQ(audio::get_mic_input_settings(*db), MicInputSettings{}) << stored;
  }
}

TEST(MicChoice, SavedChoiceReadsBack) {
  auto db = fresh_db();
  const MicInputSettings m{"d1", "Desk mic", "testmic", "Test Microphone"};
  ASSERT_TRUE(audio::save_mic_input_settings(*db, m).ok());
  EXPECT_EQ(audio::get_mic_input_settings(*db), m);
  auto raw = store::get_setting(*db, "mic_input_settings");
  // The read gives a result that holds an optional, so both layers are checked here before the
  // double dereference below.
  ASSERT_TRUE(raw.ok() && *raw);
  // The stored text is compared as a whole, which pins the key names, their order and the lack of
  // spaces.
  EXPECT_EQ(**raw,
            R"({"dictationDeviceId":"d1","dictationLabel":"Desk mic","liveDeviceId":"testmic","liveLabel":"Test Microphone"})");
}

TEST(MicChoice, ObjectAndArrayArgumentsGiveTheSameRecord) {
  const MicInputSettings want{"a", "b", "c", "d"};
  // The keys come in another order than the fields and one is unknown: fields are matched by name
  // and the extra key is ignored.
  auto object = audio::mic_input_settings_from_value(
      nlohmann::json::parse(R"({"liveLabel":"d","dictationDeviceId":"a","extra":1,"dictationLabel":"b","liveDeviceId":"c"})"));
  ASSERT_TRUE(object.ok()) << object.error();
  EXPECT_EQ(*object, want);
  auto array = audio::mic_input_settings_from_value(nlohmann::json::parse(R"(["a","b","c","d"])"));
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, want);

  // Messages are compared exactly, so rewording one breaks this test. Three array elements give a
  // length error, while an object with three keys names the missing field.
  const std::vector<std::pair<const char*, const char*>> bad{
      {R"({"dictationDeviceId":"a","dictationLabel":"b","liveDeviceId":"c"})", "missing field `liveLabel`"},
      {R"(["a","b","c"])", "invalid length 3, expected struct MicInputSettings with 4 elements"},
      {R"("mic")", R"(invalid type: string "mic", expected struct MicInputSettings)"},
  };
  for (auto [input, message] : bad) {
    auto r = audio::mic_input_settings_from_value(nlohmann::json::parse(input));
    ASSERT_FALSE(r.ok()) << input;
    EXPECT_EQ(r.error(), message) << input;
  }
}

TEST(CaptureDevice, JsonForm) {
  EXPECT_EQ(json::to_text(audio::CaptureDevice{"testmic", "Test Microphone"}), R"({"id":"testmic","label":"Test Microphone"})");
}

}  // namespace
