/*
 * Checks the last step of dictation, where text gets its spacing, becomes key events and is
 * remembered. The Typing fixture puts FakeKeys in place of the platform keyboard and sends
 * type_dictation_text through the app's command dispatch, with the history in the test database.
 * The command remembers the dictation before it types and records it in the history only after all
 * key events went through, so a failed typing changes the first but not the second. The held-field
 * flag and the last dictation outlive a single call, which is why the order of calls within a test
 * matters.
 */
#include "dictation/typing.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "app/dispatch.h"
#include "platform/key_input.h"
#include "runtime/state.h"
#include "store/dictation_history.h"
#include "store/store_fixture.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

// A keyboard layer of the test's own: it keeps what it was asked to type and lets through
// at most `limit` key events of each typing.
class FakeKeys : public platform::KeyInput {
 public:
  // The text is kept in full before the limit applies, so `typed` shows what was asked for, not
  // what got through. An emoji costs 4 events and a plain letter 2; with a limit of 3 an emoji
  // therefore reports 3.
  std::size_t send_unicode(std::u32string_view chars) override {
    std::lock_guard<std::mutex> g(mu);
    typed.push_back(text::encode_utf8(chars));
    std::size_t events = 0;
    for (char32_t c : chars) events += platform::key_events_for(c);
    return std::min(events, limit);
  }
  // Tests read `typed` without this lock, so they do so only after the typing call has returned.
  std::mutex mu;
  std::vector<std::string> typed;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
};

class Typing : public vorda::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    keys = std::make_shared<FakeKeys>();
    // The key input is shared by the whole process. The one replaced here is put back in TearDown,
    // or later tests would type into this fake.
    previous = platform::replace_key_input(keys);
    // The flag is not part of the fixture, so one left held by an earlier test would add a space
    // to the first typing here.
    drop_dictation_field();
    app = runtime::App::create(nullptr);
    auto state = std::make_shared<runtime::AppState>();
    state->db = db;
    app->manage(state);
  }
  void TearDown() override { platform::replace_key_input(previous); }

  commands::Answer type(const std::string& args) { return app::invoke_command(app, "type_dictation_text", args); }
  // A failed read is reported with EXPECT and gives an empty list, because an ASSERT can't be used
  // in a function that returns a value.
  std::vector<store::DictationEntry> history() {
    auto r = store::list_dictation_history(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<store::DictationEntry>{};
  }

  std::shared_ptr<FakeKeys> keys;
  std::shared_ptr<platform::KeyInput> previous;
  std::shared_ptr<runtime::App> app;
};

TEST(TypingRules, SpaceAfterPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A space goes in only where a letter follows directly. Digits ("3.14"), a bracket and further
  // stops get none, so "Wait...what" is parted once, after the last dot. The rule knows no
  // abbreviations or host names: "e.g." and "example.com" are parted too.
  const Case cases[] = {
      {"Hi,there.How are you?Fine", "Hi, there. How are you? Fine"},
      {",a", ", a"},
      {"Wait...what", "Wait... what"},
      {"3.14", "3.14"},
      {"Hi, there", "Hi, there"},
      {"e.g.", "e. g."},
      {"see example.com", "see example. com"},
      {"Stop!Now", "Stop! Now"},
      {"Ja.Über", "Ja. Über"},   // a letter beyond ASCII
      {"x.ªy", "x. ªy"},          // U+00AA is a letter
      {"x.\u00a9y", "x.\u00a9y"},  // U+00A9 is not
      {"no.1", "no.1"},
      {"(a.)b", "(a.)b"},
      {"end.", "end."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(space_after_punctuation(c.in), c.out) << c.in;
}

TEST(TypingRules, ContinueWithSpace) {
  struct Case {
    const char* preceding;
    const char* text;
    bool continuing;
    const char* out;
  };
  // The text is trimmed first, then gets one space if the dictation continues or the preceding
  // text ends in something other than white space. Both reasons together still give one space, and
  // blank text stays empty even when continuing.
  const Case cases[] = {
      {"", "  x ", true, " x"},
      {"abc", "x", false, " x"},
      {"abc ", "x", false, "x"},
      {"", "x", false, "x"},
      {"", "   ", true, ""},
      {"abc", "x", true, " x"},
      {"abc", " x", false, " x"},
      {"abc", "", false, ""},
      {"abc\u00a0", "x", false, "x"},  // a no-break space is white space
      {"ab\u00e9", "x", false, " x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continue_with_space(c.preceding, c.text, c.continuing), c.out) << c.preceding << "|" << c.text;
  }
}

// The flag serves one typing: "hello" uses it up, so "world" gets no space. A text that brings its
// own space does not get a second.
TEST_F(Typing, AHeldFieldGivesOneLeadingSpace) {
  hold_dictation_field();
  ASSERT_TRUE(type_with_leading_space("hello").ok());
  ASSERT_TRUE(type_with_leading_space("world").ok());
  hold_dictation_field();
  ASSERT_TRUE(type_with_leading_space(" spaced").ok());
  hold_dictation_field();
  drop_dictation_field();
  ASSERT_TRUE(type_with_leading_space("dropped").ok());
  EXPECT_EQ(keys->typed, (std::vector<std::string>{" hello", "world", " spaced", "dropped"}));

  hold_dictation_field();
  ASSERT_TRUE(type_with_leading_space("").ok());  // empty text types nothing but takes the flag
  EXPECT_FALSE(dictation_field_held());
  EXPECT_EQ(keys->typed.size(), 4u);
}

TEST_F(Typing, EveryKeyEventMustGoThrough) {
  ASSERT_TRUE(send_unicode_text("😀a\n").ok());
  keys->limit = 3;
  auto r = send_unicode_text("😀");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The desktop accepted 3 of 4 dictation key events.");
  keys->limit = 0;
  EXPECT_EQ(send_unicode_text("ab").error(), "The desktop accepted 0 of 4 dictation key events.");
  // The limit is still 0, so this passes only because empty text needs no events. It is also
  // absent from the list below, so the keyboard was not called for it.
  EXPECT_TRUE(send_unicode_text("").ok());
  EXPECT_EQ(keys->typed, (std::vector<std::string>{"😀a\n", "😀", "ab"}));
}

TEST_F(Typing, RemembersTheLastDictation) {
  remember_last_dictation(" hi there ", "Hi there. ", false);
  auto first = last_dictation();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->heard, "hi there");
  EXPECT_EQ(first->typed, "Hi there.");
  // With continuing set, both texts are joined to the remembered ones by a single space; without
  // it, as at the end of this test, they replace them.
  remember_last_dictation("and more", "And more.", true);
  auto second = last_dictation();
  EXPECT_EQ(second->heard, "hi there and more");
  EXPECT_EQ(second->typed, "Hi there. And more.");
  EXPECT_GE(second->at, first->at);
  remember_last_dictation("heard", "   ", true);  // a blank typed text changes nothing
  remember_last_dictation("heard", "", false);
  EXPECT_EQ(last_dictation()->typed, "Hi there. And more.");
  remember_last_dictation("new", "New.", false);
  EXPECT_EQ(last_dictation()->heard, "new");
}

TEST_F(Typing, CommandTypesRemembersAndRecords) {
  // No "heard" is given, so the text itself is remembered and recorded as heard.
  auto a = type(R"({"text":"  Hi,there ","continuing":false})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(keys->typed, (std::vector<std::string>{"Hi, there"}));
  EXPECT_EQ(last_dictation()->heard, "Hi,there");  // the trimmed argument, without the inserted space
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].typed, "Hi, there");
  EXPECT_EQ(rows[0].heard, "Hi,there");
  EXPECT_EQ(rows[0].app, "");  // no display: no foreground program

  // A continuing dictation grows the remembered one and the newest row.
  ASSERT_TRUE(type(R"({"text":"how are you","continuing":true,"heard":" how r u "})").ok);
  EXPECT_EQ(keys->typed.back(), " how are you");
  EXPECT_EQ(last_dictation()->heard, "Hi,there how r u");
  rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].typed, "Hi, there how are you");

  // Typed, but not recorded: the text holds a sensitive word.
  ASSERT_TRUE(type(R"({"text":"my password is swordfish","continuing":false,"heard":null})").ok);
  EXPECT_EQ(keys->typed.back(), "my password is swordfish");
  EXPECT_EQ(history().size(), 1u);
}

// The emoji needs 4 key events and 3 go through. The command passes on the typing error unchanged
// and writes no history row.
TEST_F(Typing, PartialTypingFailsAndRecordsNothing) {
  keys->limit = 3;
  auto a = type(R"({"text":"😀","continuing":false})");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "The desktop accepted 3 of 4 dictation key events.");
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(last_dictation()->typed, "😀");  // remembered before typing
}

// Blank text is a success, not an error, but it still uses up the held field, so a later dictation
// does not inherit the space.
TEST_F(Typing, BlankTextTypesNothingAndClearsTheHeldField) {
  hold_dictation_field();
  auto a = type(R"({"text":"  \t ","continuing":false})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(keys->typed.empty());
  EXPECT_FALSE(dictation_field_held());
  EXPECT_TRUE(history().empty());

  // A missing "continuing" is an error; it is not read as false.
  EXPECT_EQ(type(R"({"text":"x"})").error,
            "invalid args `continuing` for command `type_dictation_text`: command type_dictation_text missing required key continuing");
}

}  // namespace
}  // namespace vorda::dictation
