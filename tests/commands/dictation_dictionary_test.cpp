/*
 * Drives the dictionary and caption commands through the command dispatcher and checks three
 * places: the answer, the dictionary file on disk and the session's row in the database. The
 * learned dictionary, the session names and the remembered names are reached through free
 * functions in `dictation`, so they outlive a single test and the fixture resets them before each
 * one. Captions pass through that same dictionary before they are stored, so a correction learned
 * by one command changes what a later append writes. The case tables run top to bottom against one
 * dictionary, so the order of their rows matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/setup.h"
#include "commands/dictation_fixture.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"

namespace vorda::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class DictionaryCommands : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    dict_path = fresh_dir("dict") / "listening-dictionary.json";
    dictation::init_dictionary(dict_path);
    // Session names and catalog names are held apart from the dictionary file, so a new path alone
    // would not drop them. Left over from an earlier test, they would turn up in `hearing` and
    // break its exact comparisons.
    dictation::set_session_names(std::nullopt);
    dictation::remember_context_names("catalog", {}, dictation::kCatalogWeight);
  }
  json dictionary() { return ok("get_listening_dictionary"); }
  // Compares exactly, case included, unlike the dictionary's own matching.
  static bool lists(const json& list, const std::string& name) {
    for (const auto& n : list)
      if (n == name) return true;
    return false;
  }
  fs::path dict_path;
};

TEST_F(DictionaryCommands, NamesAreLearnedOnceAndRemoved) {
  struct Case {
    const char* command;
    std::string name;
    // The JSON type picks the check: a string means the command must fail with that text, a
    // boolean means it must succeed with that value.
    json answer;  // true/false, or the error text as a string
  };
  // Each row relies on what the rows before it left. "  Kelpwise " is stored trimmed, so
  // "KELPWISE" is already known and answers false; "kelpWise" then removes it, and the second
  // removal finds nothing. Refused names leave no entry, which is why only "Ingrid" remains at the
  // end.
  const Case cases[] = {
      {"learn_dictionary_name", "   ", "Add a name or term."},
      {"learn_dictionary_name", std::string(81, 'n'), "Keep dictionary names under 80 characters."},
      {"learn_dictionary_name", "see https://example.com", "Don't learn URLs as dictionary names."},
      {"learn_dictionary_name", "  Kelpwise ", true},
      {"learn_dictionary_name", "KELPWISE", false},
      {"remove_dictionary_name", "   ", false},
      {"remove_dictionary_name", "kelpWise", true},
      {"remove_dictionary_name", "Kelpwise", false},
      {"learn_dictionary_name", "Ingrid", true},
  };
  for (const auto& c : cases) {
    commands::Answer a = invoke(c.command, {{"name", c.name}});
    if (c.answer.is_string()) {
      EXPECT_FALSE(a.ok) << c.command << " " << c.name;
      EXPECT_EQ(a.error, c.answer.get<std::string>()) << c.command << " " << c.name;
    } else {
      ASSERT_TRUE(a.ok) << c.command << " " << c.name << ": " << a.error;
      EXPECT_EQ(json::parse(a.json), c.answer) << c.command << " " << c.name;
    }
  }
  json view = dictionary();
  EXPECT_EQ(view["names"], json::array({"Ingrid"}));
  EXPECT_EQ(view["hearing"], json::array({"Ingrid"}));
  EXPECT_EQ(view["corrections"], json::array());
  // The file holds the change.
  EXPECT_NE(read_file(dict_path).find("\"Ingrid\""), std::string::npos);
  EXPECT_EQ(read_file(dict_path).find("Kelpwise"), std::string::npos);

  // `rfind(prefix, 0) == 0` tests for a prefix, so the rest of the parser's message may vary.
  EXPECT_EQ(fails("learn_dictionary_name", {{"name", 7}}).rfind("invalid args `name` for command `learn_dictionary_name`", 0), 0u);
}

TEST_F(DictionaryCommands, CorrectionsAreLearnedListedAndForgotten) {
  struct Case {
    std::string from;
    std::string to;
    json answer;
  };
  // Answers say whether anything changed: "*" to "star" is true once, then false when repeated.
  // "teh" to "the" is learned, "TEH" to "teh" differs only in case and so removes it, and "teh" to
  // "TEH" then has nothing left to remove.
  const Case cases[] = {
      {"  ", "x", "Add what vorda heard and what it should write."},
      {"x", "", false},  // a blank written form forgets; there was nothing to forget
      {"***", "stars", "Don't learn blocked-out text as a dictionary replacement."},
      {"pay", "\u2022\u2022", "Don't learn blocked-out text as a dictionary replacement."},
      {"docs", "http://docs", "Don't learn URLs as dictionary replacements."},
      {"a", std::string(121, 'b'), "Keep dictionary corrections under 120 characters."},
      {"*", "star", true},
      {"*", "star", false},
      {"kelp wise", "Kelpwise", true},
      {"teh", "the", true},
      {"TEH", "teh", true},  // the same word: forgets the correction
      {"teh", "TEH", false},
  };
  for (const auto& c : cases) {
    commands::Answer a = invoke("learn_dictation_correction", {{"from", c.from}, {"to", c.to}});
    if (c.answer.is_string()) {
      EXPECT_FALSE(a.ok) << c.from << " -> " << c.to;
      EXPECT_EQ(a.error, c.answer.get<std::string>()) << c.from << " -> " << c.to;
    } else {
      ASSERT_TRUE(a.ok) << c.from << " -> " << c.to << ": " << a.error;
      EXPECT_EQ(json::parse(a.json), c.answer) << c.from << " -> " << c.to;
    }
  }
  json view = dictionary();
  // "Kelpwise" comes before "star" in the names although "star" was learned first: the view does
  // not follow learning order.
  EXPECT_EQ(view["corrections"], json::parse(R"([{"from":"*","to":"star"},{"from":"kelp wise","to":"Kelpwise"}])"));
  // Written forms become names; "the" stays a name after its correction was forgotten.
  EXPECT_EQ(view["names"], json::array({"Kelpwise", "star", "the"}));
}

TEST_F(DictionaryCommands, ContextNamesAreCappedAtAHundredAndRememberedOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back("Person " + std::to_string(i));
  // Of "Person 0" to "Person 149" the first 100 are kept, so the last one remembered is "Person
  // 99".
  EXPECT_EQ(ok("remember_context_names", {{"names", names}}), 100);
  auto remembered = dictation::remembered_names();
  ASSERT_EQ(remembered.size(), 100u);
  EXPECT_EQ(remembered.back().name, "Person 99");
  EXPECT_EQ(remembered.back().source, "catalog");
  EXPECT_EQ(remembered.back().weight, 0.5f);
  // `hearing` has a smaller cap of its own: 36 names out of the 100 remembered.
  EXPECT_EQ(dictionary()["hearing"].size(), 36u);

  // A repeated name counts in the answer; the call replaces what the catalog said before.
  EXPECT_EQ(ok("remember_context_names", {{"names", json::array({"Ada", " ada ", "Grace", std::string(81, 'g'), ""})}}), 5);
  // The answer 5 counts every item sent; the repeat in another case, the 81-character name and the
  // blank are dropped only afterwards.
  EXPECT_EQ(dictionary()["hearing"], json::array({"Ada", "Grace"}));
  EXPECT_EQ(fails("remember_context_names", {{"names", json::array({"Ada", 3})}}).rfind("invalid args `names`", 0), 0u);
  // One item of the wrong type refuses the whole list, and the names from the previous call stay.
  EXPECT_EQ(dictionary()["hearing"], json::array({"Ada", "Grace"}));
}

TEST(DictionarySetup, TheHeadlessSetupPreparesTheDictionary) {
  fs::path base = fresh_dir("appdata");
  // Must come before the setup, which places the dictionary in `app.vorda` under this folder.
  setenv("APPDATA", base.c_str(), 1);
  auto app = runtime::App::create(nullptr);
  ASSERT_TRUE(app::setup_headless(*app).ok());
  commands::Answer a = app::invoke_command(app, "learn_dictionary_name", R"({"name":"Sundqvist"})");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "true");
  EXPECT_NE(read_file(base / "app.vorda" / "listening-dictionary.json").find("Sundqvist"), std::string::npos);
}

class WindowsTranscriptCommand : public DictionaryCommands {
 protected:
  void session(const std::string& id, const std::string& engine, const std::string& calendar = "") {
    // `live_transcript` starts as "before" so a test can tell text that was appended from text
    // that was replaced or left alone.
    sql("INSERT INTO sessions (id, started_at, status, transcribe_engine, live_transcript, windows_transcript, "
        "calendar_json) VALUES (?1, '2026-01-01T00:00:00+00:00', 'live', ?2, 'before', '', ?3)",
        id, engine, calendar);
  }
  std::string col(const std::string& id, const std::string& column) {
    // A column name cannot be a bound parameter, so it is spliced into the SQL; the id is bound.
    return text_of("SELECT " + column + " FROM sessions WHERE id=?1", id);
  }
  commands::Answer append(const std::string& id, const std::string& text) {
    return invoke("append_windows_transcript", {{"sessionId", id}, {"text", text}});
  }
};

TEST_F(WindowsTranscriptCommand, GrowsTheColumnsOfTheSessionsEngine) {
  struct Case {
    const char* engine;
    const char* live_after;
  };
  // Only "whisper" keeps the live transcript out of it; an empty engine behaves like "windows".
  // `windows_transcript` grows in all three cases.
  const Case cases[] = {{"whisper", "before"}, {"windows", "before hello there"}, {"", "before hello there"}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "s" + std::to_string(n++);
    session(id, c.engine);
    // Drops events from the previous case so that the count of one below belongs to this append.
    events->clear();
    commands::Answer a = append(id, "  hello   there ");
    ASSERT_TRUE(a.ok) << a.error;
    json detail = json::parse(a.json);
    EXPECT_EQ(detail["id"], id);
    EXPECT_EQ(col(id, "windows_transcript"), "hello there") << c.engine;
    EXPECT_EQ(col(id, "live_transcript"), c.live_after) << c.engine;
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].name, "session-updated");
    EXPECT_EQ(events->events()[0].payload, id);
  }
  // "s1" is the "windows" case, which already holds "hello there"; the new text joins it after a
  // single space.
  ASSERT_TRUE(append("s1", "again").ok);
  EXPECT_EQ(col("s1", "windows_transcript"), "hello there again");
}

TEST_F(WindowsTranscriptCommand, TheDictionaryCleansTheCaption) {
  session("s", "windows");
  ASSERT_TRUE(invoke("learn_dictation_correction", {{"from", "kelp wise"}, {"to", "Kelpwise"}}).ok);
  ASSERT_TRUE(append("s", "we ship kelp wise today").ok);
  EXPECT_EQ(col("s", "windows_transcript"), "we ship Kelpwise today");
}

TEST_F(WindowsTranscriptCommand, BlankTextChangesNothingButStillAnnounces) {
  session("s", "windows");
  commands::Answer a = append("s", " \t ");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(json::parse(a.json)["id"], "s");
  EXPECT_EQ(col("s", "windows_transcript"), "");
  EXPECT_EQ(col("s", "live_transcript"), "before");
  EXPECT_EQ(events->count("session-updated"), 1u);
}

TEST_F(WindowsTranscriptCommand, CalendarNamesBecomeTheSessionNames) {
  session("s", "windows", R"({"people":["Ingrid Bergqvist"," Ada "],"projectName":"Harbour"})");
  ASSERT_TRUE(append("s", "hi").ok);
  // People come first, trimmed, then the project name.
  EXPECT_EQ(dictation::session_names(), (std::vector<std::string>{"Ingrid Bergqvist", "Ada", "Harbour"}));
  EXPECT_TRUE(lists(dictionary()["hearing"], "Harbour"));

  // An unknown session clears them, still announces, and is not found.
  events->clear();
  EXPECT_EQ(fails("append_windows_transcript", {{"sessionId", "nope"}, {"text", "hi"}}), "Session not found.");
  // Cleared means no value at all, not an empty list.
  EXPECT_EQ(dictation::session_names(), std::nullopt);
  EXPECT_EQ(events->count("session-updated"), 1u);
  EXPECT_EQ(fails("append_windows_transcript", {{"sessionId", "s"}}).rfind("invalid args `text`", 0), 0u);
}

}  // namespace
}  // namespace vorda::testing
