#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dictation/apply.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/test_env.h"

using namespace vorda::dictation;
namespace fs = std::filesystem;

namespace {

// Sets up a dictionary holding `d` and forgets every remembered and session name.
void use_dictionary(const DictFile& d) {
  fs::path path = vorda::testing::fresh_dir("dict") / "listening-dictionary.json";
  init_dictionary(path);
  ASSERT_TRUE(save_dictionary(path, d).ok());
  for (const char* source : {"job", "catalog", "project"}) remember_context_names(source, {}, 1.0f);
  set_session_names(std::nullopt);
}

TEST(ApplyDictionary, SpacingWithAnEmptyDictionary) {
  use_dictionary({});
  EXPECT_EQ(apply_dictionary("   \t\n "), "");
  EXPECT_EQ(apply_dictionary(" one   two\t\tthree\nfour "), "one two three four");
}

TEST(ApplyDictionary, PhrasesLongestFirstOnTheChangedText) {
  use_dictionary({{}, {}, {{"york", "Yorke"}, {"new york", "New York"}}, true});
  EXPECT_EQ(apply_dictionary("new york"), "New Yorke");
  EXPECT_EQ(apply_dictionary("we flew to New, York, today"), "we flew to New Yorke today");
  EXPECT_EQ(apply_dictionary("new - york"), "new - Yorke");  // a lone dash breaks the phrase
}

TEST(ApplyDictionary, WordPass) {
  use_dictionary({{"Anna", "Will", "Dana Scully", "Quinn"},
                  {{"recieve", "receive"}, {"tehh", "the"}, {"a://b", "x"}, {"kwin", "Quinn"}},
                  {},
                  true});
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"anna", "Anna"},
      {"ask anna.", "ask Anna"},                 // the full stop goes with the replaced word
      {"we will recieeve it", "we will receive it"},  // 8 bytes against 7, distance 1
      {"teh", "teh"},                            // a 3-byte key is never matched by distance
      {"then", "then"},                          // common words are never touched
      {"will", "will"},                          // a name that is a common word keeps the heard case
      {"dana", "dana"},                          // a two-word vocabulary entry is no name target
      {"quinm", "Quinn"},                        // one substitution from a name target
      {"a://b", "a://b"},                        // a correction that looks like a URL is never applied
      {"kwin", "Quinn"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_dictionary(c.in), c.out) << c.in;
}

TEST(ApplyDictionary, TiedNameTargetsLeaveTheWord) {
  use_dictionary({{"Bart", "Bert"}, {}, {}, true});
  EXPECT_EQ(apply_dictionary("birt"), "birt");
  EXPECT_EQ(apply_dictionary("bart"), "Bart");
}

TEST(ApplyDictionary, RememberedNamesAreTargetsToo) {
  use_dictionary({});
  remember_context_names("job", {"Siobhan"}, kJobWeight);
  EXPECT_EQ(apply_dictionary("call siobhan, please"), "call Siobhan please");
  EXPECT_EQ(apply_dictionary("call shoban"), "call shoban");  // two edits away from a 7-byte key
}

TEST(ApplyDictionary, ReplacePhrase) {
  EXPECT_EQ(replace_phrase("a  b", " ", "x"), "a  b");  // blank phrase: unchanged, spacing too
  EXPECT_EQ(replace_phrase("a  b", "-", "x"), "a  b");  // a phrase without keys
  EXPECT_EQ(replace_phrase("a  b", "c", "x"), "a b");   // spacing normalised
  EXPECT_EQ(replace_phrase("New, York! big new york", "new york", "NYC"), "NYC big NYC");
  EXPECT_EQ(replace_phrase("new new york", "new york", "NYC"), "new NYC");
}

TEST(ApplyDictionary, ClosestCorrection) {
  using Cands = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(closest_correction("recieeve", Cands{{"recieve", "receive"}}), "receive");
  EXPECT_EQ(closest_correction("recieve", Cands{{"recieve", "receive"}}), std::nullopt);  // exact is never an answer
  EXPECT_EQ(closest_correction("teh", Cands{{"tehh", "the"}}), std::nullopt);
  EXPECT_EQ(closest_correction("abcdefgh", Cands{{"abcdefXY", "two"}}), "two");  // 8 bytes allow 2
  EXPECT_EQ(closest_correction("abcdefg", Cands{{"abcdeXY", "two"}}), std::nullopt);
  EXPECT_EQ(closest_correction("abcd", Cands{{"abce", "one"}, {"abcf", "two"}}), std::nullopt);  // tie
  EXPECT_EQ(closest_correction("abcdefgh", Cands{{"abcdefXY", "two"}, {"abcdefgX", "one"}}), "one");
  EXPECT_EQ(closest_correction("\xC3\xA9t\xC3\xA9s", Cands{{"\xC3\xA9t\xC3\xA9", "char"}}), "char");  // by characters
}

TEST(HearingNames, RankingAndPrompts) {
  use_dictionary({});
  EXPECT_EQ(names_prompt(), "");
  EXPECT_EQ(dictionary_prompt_hint(), "");

  use_dictionary({{"anna", "Zed"}, {{"bobb", "Bob"}}, {{"carll", "Carl"}}, true});
  remember_context_names("catalog", {"Ann", "ann", " ", std::string(81, 'x'), "Dora"}, kCatalogWeight);
  remember_context_names("project", {"Ann", "Eve"}, kProjectWeight);
  set_session_names(std::vector<std::string>{"Anna", "Eve", "Finn"});
  auto r = remembered_names();
  ASSERT_EQ(r.size(), 4u);  // Ann and Dora from the catalog, Ann and Eve from the projects
  EXPECT_EQ(r[0].name, "Ann");
  EXPECT_EQ(hearing_names(), (std::vector<std::string>{"anna", "Zed", "Bob", "Carl", "Finn", "Eve", "Ann", "Dora"}));
  EXPECT_EQ(names_prompt(), "Names: anna, Zed, Bob, Carl, Finn, Eve, Ann, Dora.\nPrefer these spellings when speech is close.");
  EXPECT_EQ(dictionary_prompt_hint(),
            "Spell these names this way when speech is close: anna, Zed, Bob, Carl, Finn, Eve, Ann, Dora.\n"
            "Known mishearings: bobb -> Bob; carll -> Carl.\n");

  // Remembering an empty list for a source forgets only that source.
  remember_context_names("catalog", {}, kCatalogWeight);
  EXPECT_EQ(remembered_names().size(), 2u);
}

TEST(HearingNames, AtMost36InNameOrderAndTwentyFourCorrections) {
  DictFile d;
  for (int i = 0; i < 50; ++i) d.vocabulary.push_back("name" + std::to_string(100 + i));
  for (int i = 0; i < 30; ++i) d.replacements.push_back({"h" + std::to_string(10 + i), "name" + std::to_string(100 + i)});
  d.shipped_cleared = true;
  use_dictionary(d);
  auto names = hearing_names();
  ASSERT_EQ(names.size(), 36u);
  EXPECT_EQ(names.front(), "name100");
  EXPECT_EQ(names.back(), "name135");
  std::string hint = dictionary_prompt_hint();
  EXPECT_NE(hint.find("h33 -> name123.\n"), std::string::npos);
  EXPECT_EQ(hint.find("h34"), std::string::npos);
}

TEST(HearingNames, SessionContextNames) {
  using Names = std::optional<std::vector<std::string>>;
  EXPECT_EQ(session_context_names(R"({"people":["Ann"," ann ","Bo",3],"projectName":"Atlas","project_name":"Roof"})"),
            (Names{{"Ann", "Bo", "Atlas", "Roof"}}));
  EXPECT_EQ(session_context_names(R"({"people":"Ann","projectName":"Atlas"})"), (Names{{"Atlas"}}));
  EXPECT_EQ(session_context_names("  "), std::nullopt);
  EXPECT_EQ(session_context_names("{broken"), std::nullopt);
  EXPECT_EQ(session_context_names(R"({"people":[]})"), std::nullopt);
  EXPECT_EQ(session_context_names("[1]"), std::nullopt);
  // Read strictly, as every stored value: no byte-order mark, nesting bounded.
  EXPECT_EQ(session_context_names("\xEF\xBB\xBF{\"people\":[\"Ann\"]}"), std::nullopt);
  const std::string deep = R"({"people":["Ann"],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(session_context_names(deep), std::nullopt);
}

TEST(EditCorrections, Proposals) {
  using Pairs = std::vector<Pair>;
  EXPECT_EQ(corrections_from_edit("call jon tomorrow", "Call Jon tomorrow.", "Call John tomorrow."), (Pairs{{"jon", "John"}}));
  EXPECT_EQ(corrections_from_edit("call jon tomorrow", "Call Jon tomorrow.", "Hi Sam, Call John tomorrow. Thanks"),
            (Pairs{{"jon", "John"}}));
  EXPECT_EQ(corrections_from_edit("call jon tomorrow", "Call Jon tomorrow.", "CALL JON TOMORROW"), Pairs{});
  EXPECT_EQ(corrections_from_edit("call the man", "Call the man", "Call an man"), Pairs{});  // filler words
  EXPECT_EQ(corrections_from_edit("call x now", "Call x now", "Call y now"), Pairs{});       // 1 byte
  EXPECT_EQ(corrections_from_edit("aa bb cc dd ee", "aa bb cc dd ee", "aa BX CX DX EX"),
            (Pairs{{"ee", "EX"}, {"dd", "DX"}, {"cc", "CX"}}));
  EXPECT_EQ(corrections_from_edit("call jon", "call jon", "call john \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"), Pairs{});
  // More typed words than the field holds: the whole field is compared from the end.
  EXPECT_EQ(corrections_from_edit("please call jon", "please call jon", "call john"), (Pairs{{"jon", "john"}}));
  EXPECT_EQ(corrections_from_edit("", "a", "b"), Pairs{});
  // Nothing of the typed text is in the field.
  EXPECT_EQ(corrections_from_edit("one two", "one two", "three four"), Pairs{});
}

}  // namespace
