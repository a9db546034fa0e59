#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "rules/cosine.h"
#include "rules/similarity.h"

using namespace vorda::rules;
using Words = std::vector<std::string>;

namespace {

TEST(Similarity, AlphanumericCharacters) {
  struct Case {
    char32_t c;
    bool alnum;
  };
  const Case cases[] = {
      {U'a', true},   {U'Z', true},    {U'7', true},  {U'_', false},  {U' ', false},
      {U'é', true},   {U'ß', true},    {U'中', true}, {U'٣', true},   // Arabic-Indic three (Nd)
      {U'Ⅻ', true},   // Roman numeral (Nl)
      {U'½', true},   // vulgar fraction (No)
      {U'²', true},   // superscript two (No)
      {U'—', false},  {U'€', false},   {U'\u00A0', false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_alnum_char(c.c), c.alnum) << static_cast<uint32_t>(c.c);
}

TEST(Similarity, ContentWordsAndTopicKey) {
  EXPECT_EQ(content_words("The buses are late"), (Words{"buse", "late"}));
  EXPECT_EQ(content_words("Fix the login pages!"), (Words{"fix", "login", "page"}));
  EXPECT_EQ(content_words("bus tasks task TASKS"), (Words{"bus", "task"}));
  EXPECT_EQ(content_words("ΟΔΟΣ"), (Words{"οδος"}));  // full lower-casing, final sigma

  struct Case {
    const char* in;
    const char* key;
  };
  const Case cases[] = {
      {"Fix the login pages!", "fix login page"},
      {"The", "the"},  // no content word: the letters remain
      {"the AND", "theand"},
      {"!!!", ""},
      {"", ""},
      {"Q3 Budget", "budget q3"},
      {"q3 budget!", "budget q3"},
  };
  for (const auto& c : cases) EXPECT_EQ(topic_key(c.in), c.key) << c.in;
}

TEST(Similarity, WordOverlapAndSameTopicTitle) {
  EXPECT_EQ(word_overlap("Budget review", "Reviewing the budget"), 1.0f);
  EXPECT_EQ(word_overlap("Budget", "!!!"), 0.0f);
  EXPECT_EQ(word_overlap("Budget plans", "Budget"), 0.5f);
  // A word of B is matched once only.
  EXPECT_EQ(word_overlap("review reviews reviewing", "review"), 1.0f / 2.0f);

  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Q3 Budget", "q3 budget!", true},          // equal keys
      {"!!!", "???", true},                       // two empty keys
      {"Budget review", "Reviewing the budget", true},
      {"Budget", "budget plans", false},          // overlap 1/2
      {"alpha beta gamma delta eta", "alpha beta gamma delta theta", true},  // 4/5
      {"alpha beta gamma", "alpha beta delta", false},                      // 2/3
  };
  for (const auto& c : cases) EXPECT_EQ(same_topic_title(c.a, c.b), c.same) << c.a << " | " << c.b;
  // The threshold holds at 0.7 exactly (7 of 10 words match).
  EXPECT_TRUE(same_topic_title("w1 w2 w3 w4 w5 w6 w7 x8 x9 x10", "w1 w2 w3 w4 w5 w6 w7 y8 y9 y10"));
  EXPECT_FALSE(same_topic_title("w1 w2 w3 w4 w5 w6 x7 x8 x9 x10", "w1 w2 w3 w4 w5 w6 y7 y8 y9 y10"));
}

TEST(Similarity, SignificantWordsKeepOrderAndRepeats) {
  EXPECT_EQ(significant_words("Please fix the deploy, deploy it NOW"), (Words{"deploy", "deploy", "now"}));
  EXPECT_EQ(significant_words("a b c x"), Words{});
}

TEST(Similarity, NearDuplicateText) {
  struct Case {
    const char* a;
    const char* b;
    bool dup;
  };
  const Case cases[] = {
      {"Send the invoice", " send the invoice", true},  // equal after trim and lower-case
      {"", "", false},
      {"  ", "x", false},
      {"Call Bob", "Email Bob", false},                  // 1 of 3, min ratio 0.5
      {"fix it", "fix that", false},                     // no significant words
      {"deploy deploy", "deploy now", true},             // two entries pass; I=1, min set size 1
      {"Update pricing page copy", "update the pricing page copy text", true},  // 4/5 >= 0.8
      {"Send Dana the pricing sheet", "Send Dana the budget sheet", false},     // 3/5 and 3/4
      {"Send Dana the pricing sheet today", "Send Dana the pricing sheet", true},  // 4/4 of the smaller
  };
  for (const auto& c : cases) EXPECT_EQ(near_duplicate_text(c.a, c.b), c.dup) << c.a << " | " << c.b;
}

// The key holds what the test reads of one text: its trimmed lower-cased form, how many
// significant words it has and their sorted set, for plain ASCII text and for any other.
TEST(Similarity, NearDuplicateKeyReadsTheSignificantWords) {
  struct Case {
    const char* text;
    const char* lowered;
    std::size_t count;
    Words words;
  };
  const Case cases[] = {
      {"  Please FIX the deploy, deploy it NOW\t", "please fix the deploy, deploy it now", 3, {"deploy", "now"}},
      {"Ship v2 by 5pm: API-docs & q3_plan!", "ship v2 by 5pm: api-docs & q3_plan!", 7,
       {"5pm", "api", "docs", "plan", "q3", "ship", "v2"}},
      {"a b c x", "a b c x", 0, {}},
      {"Investigate Able Cause of the Issues", "investigate able cause of the issues", 0, {}},
      {"ables causes theirs ourselves", "ables causes theirs ourselves", 4, {"ables", "causes", "ourselves", "theirs"}},
      {"Caf\xC3\xA9 m\xC3\xBCsli \xC3\x89TAPE-two", "caf\xC3\xA9 m\xC3\xBCsli \xC3\xA9tape-two", 4,
       {"caf\xC3\xA9", "m\xC3\xBCsli", "two", "\xC3\xA9tape"}},
      {"\xC2\xA0 \xE2\x80\x83", "", 0, {}},
      {"", "", 0, {}},
  };
  for (const auto& c : cases) {
    const NearDuplicateKey key = near_duplicate_key(c.text);
    EXPECT_EQ(key.lowered, c.lowered) << c.text;
    EXPECT_EQ(key.word_count, c.count) << c.text;
    EXPECT_EQ(key.words, c.words) << c.text;
    EXPECT_EQ(key.word_count, significant_words(key.lowered).size()) << c.text;
    EXPECT_EQ(key.words, word_set(significant_words(key.lowered))) << c.text;
  }
}

std::vector<float> vec(std::initializer_list<float> v) { return std::vector<float>(v); }

TEST(Similarity, CosineInSinglePrecision) {
  EXPECT_EQ(vorda::rules::cosine_similarity(vec({1, 0}), vec({1, 0})), 1.0f);
  EXPECT_EQ(vorda::rules::cosine_similarity(vec({1, 0}), vec({0, 1})), 0.0f);
  EXPECT_EQ(vorda::rules::cosine_similarity(vec({1, 0}), vec({1, 0, 0})), 0.0f);
  EXPECT_EQ(vorda::rules::cosine_similarity(vec({}), vec({})), 0.0f);
  EXPECT_EQ(vorda::rules::cosine_similarity(vec({0, 0}), vec({1, 1})), 0.0f);
  EXPECT_TRUE(std::isnan(vorda::rules::cosine_similarity(vec({NAN, 1}), vec({1, 1}))));
  float c = vorda::rules::cosine_similarity(vec({3, 4}), vec({4, 3}));
  EXPECT_EQ(c, 24.0f / (5.0f * 5.0f));
}

// Two unit vectors whose cosine is exactly the given float.
std::pair<std::vector<float>, std::vector<float>> with_cosine(float c) {
  float s = std::sqrt(1.0f - c * c);
  return {vec({1, 0}), vec({c, s})};
}

TEST(Similarity, FindDuplicateNotes) {
  using Groups = std::vector<std::vector<std::size_t>>;
  // One candidate, or nothing that joins.
  EXPECT_EQ(find_duplicate_notes({{"Budget", std::nullopt}}), Groups{});
  EXPECT_EQ(find_duplicate_notes({{"Budget", std::nullopt}, {"Hiring", std::nullopt}}), Groups{});
  // Equal non-empty keys join without embeddings; empty keys do not.
  EXPECT_EQ(find_duplicate_notes({{"Budget", std::nullopt}, {"x", std::nullopt}, {"the budget!", std::nullopt}}),
            (Groups{{0, 2}}));
  EXPECT_EQ(find_duplicate_notes({{"!!!", std::nullopt}, {"???", std::nullopt}}), Groups{});
  auto hi = vec({1, 0});
  // Transitive: 1 joins 2 and 2 joins 3, while 1 and 3 share no word.
  EXPECT_EQ(find_duplicate_notes({{"Other", std::nullopt}, {"alpha beta", hi}, {"alpha zeta", hi}, {"zeta omega", hi}}),
            (Groups{{1, 2, 3}}));
  // Groups come sorted by their smallest position.
  EXPECT_EQ(find_duplicate_notes({{"Hiring", std::nullopt},
                                  {"Budget", std::nullopt},
                                  {"hiring!", std::nullopt},
                                  {"budget", std::nullopt}}),
            (Groups{{0, 2}, {1, 3}}));

  // Embedding rules: c >= 0.95 with overlap >= 0.25; c >= 0.88 with overlap >= 0.5.
  auto probe = [&](float cosine, const char* a, const char* b) {
    auto [x, y] = with_cosine(cosine);
    return !find_duplicate_notes({{a, x}, {b, y}}).empty();
  };
  // Overlap 1/4 = 0.25.
  EXPECT_TRUE(probe(0.96f, "alpha beta gamma delta", "alpha zeta eta theta"));
  EXPECT_FALSE(probe(0.93f, "alpha beta gamma delta", "alpha zeta eta theta"));
  // Overlap 1/2.
  EXPECT_TRUE(probe(0.89f, "alpha beta", "alpha zeta"));
  EXPECT_FALSE(probe(0.86f, "alpha beta", "alpha zeta"));
  // Content-word check at c >= 0.85: every word of the smaller list found in the larger.
  EXPECT_TRUE(probe(0.86f, "roof quote", "roofing quotes for the barn"));
  EXPECT_FALSE(probe(0.84f, "roof quote", "roofing quotes for the barn"));
  EXPECT_FALSE(probe(0.86f, "roof", "roofing quotes for the barn"));  // fewer than two words
  // Without an embedding on either side only the key rule applies.
  EXPECT_TRUE(find_duplicate_notes({{"alpha beta", hi}, {"alpha zeta", std::nullopt}}).empty());
}

TEST(Similarity, Slugify) {
  struct Case {
    std::string in;
    std::string slug;
  };
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {"Q3/Q4 plan", "q3q4-plan"},
      {"a\tb", "ab"},
      {"\xC3\x9Cn\xC3\xAF", "n"},  // Ünï
      {" -_ _- ", "topic"},
      {"", "topic"},
      {"!!!", "topic"},
      {"  Team  --  sync__notes ", "team-sync-notes"},
      {std::string(60, 'A'), std::string(48, 'a')},
      {"\xC4\xB0stanbul", "istanbul"},  // İ lower-cases to i + combining dot
      {std::string(47, 'a') + " b", std::string(47, 'a') + "-"},  // the cut comes after the dash trim
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.slug) << c.in;
}

TEST(Similarity, MentionsOfNamesAndProjects) {
  struct Case {
    const char* name;
    const char* text;
    bool mentioned;
  };
  const Case cases[] = {
      {"Atlas", "atlas-based plan", true},
      {"Atlas", "atlassian", false},
      {"Atlas", "the atlas", true},
      {"AI", "ai ai ai", false},  // shorter than three bytes
      {"Caf\xC3\xA9", "visit caf\xC3\xA9 today", true},
      {" Atlas ", "x atlas", true},
      {"atlas", "atlas2 and atlas", true},  // second occurrence stands alone
      {"atlas", "", false},
      // A name beginning with a non-ASCII letter, glued first, then alone.
      {"\xC3\xA9t\xC3\xA9", "x\xC3\xA9t\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", true},
      {"\xC3\xA9t\xC3\xA9", "ab\xC3\xA9t\xC3\xA9x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text_mentions_name(c.name, c.text), c.mentioned) << c.name << " | " << c.text;

  EXPECT_TRUE(text_mentions_project("Atlas", {}, "Working on ATLAS today"));
  EXPECT_TRUE(text_mentions_project("Atlas", {"Roofing", "Barn"}, "the BARN roof"));
  EXPECT_FALSE(text_mentions_project("Atlas", {"AI", "Roofing"}, "AI roofingish"));
  EXPECT_TRUE(text_mentions_project("Atlas", {"AI", "Roofing"}, "AI roofing-job"));
}

TEST(Similarity, MatchProjectByMention) {
  auto project = [](std::string id, std::string name, std::vector<std::string> aliases = {}) {
    vorda::records::ProjectRow p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.aliases = std::move(aliases);
    return p;
  };
  std::vector<vorda::records::ProjectRow> projects = {project("p1", "Atlas", {"Roofing"}), project("p2", "Barn"),
                                                      project("p3", "Atlas")};
  struct Case {
    const char* primary;
    const char* fallback;
    const char* secondary;
    const char* id;
  };
  const Case cases[] = {
      {"the barn and atlas", "px", "", "p1"},  // the first project in list order wins
      {"the BARN roof", "px", "atlas", "p2"},
      {"roofing job", "", "", "p1"},           // by alias
      {"nothing here", "px", "barn", "px"},    // the fallback before the secondary text
      {"nothing here", "", "barn", "p2"},
      {"nothing here", "", "nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_project_by_mention(projects, c.primary, c.fallback, c.secondary), c.id);
  EXPECT_EQ(match_project_by_mention({}, "atlas", "fb", "atlas"), "fb");
  EXPECT_EQ(match_project_by_mention({}, "atlas", "", "atlas"), "");
  // The matcher that lower-cases names once answers the same for every case.
  const ProjectMentions mentions(projects);
  for (const auto& c : cases) EXPECT_EQ(mentions.match(c.primary, c.fallback, c.secondary), c.id) << c.primary;
  EXPECT_EQ(ProjectMentions({}).match("atlas", "fb", "atlas"), "fb");
  EXPECT_EQ(ProjectMentions({}).match("atlas", "", "atlas"), "");

  // Many projects whose names overlap, nest, begin alike, are too short or not ASCII: the
  // matcher answers as the plain walk over every project does, for texts made of them.
  const std::vector<vorda::records::ProjectRow> many = {
      project("a", "Atlas Roof", {"AR"}), project("b", " atlas "), project("c", "Roof", {"Roofing", "Caf\xC3\xA9"}),
      project("d", "at"), project("e", "\xC3\x89t\xC3\xA9", {"las"}), project("f", "roofing job", {"barn"}),
      project("g", "Barn-2", {"2nd"}), project("h", "Atlas")};
  const std::vector<std::string> pieces = {"atlas", "Atlas Roof", "roof", "ROOFING", "ing", "job", "barn", "-2",
                                           "2nd",   "x",          " ",    "-",       "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9",
                                           "las",   "at",         "9",    "\xC3\x89T\xC3\x89", "b", "."};
  const ProjectMentions many_mentions(many);
  std::mt19937 rng(5);
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t k = rng() % 6; k > 0; --k) text += pieces[rng() % pieces.size()];
    const std::string expected = match_project_by_mention(many, text, "", "");
    ASSERT_EQ(many_mentions.match(text, "", ""), expected) << text;
    if (!expected.empty()) ++found;
  }
  EXPECT_GT(found, 1000);
}

TEST(Similarity, AlnumOrSpace) {
  EXPECT_EQ(alnum_or_space("R&D, Q3"), "R D  Q3");
  EXPECT_EQ(alnum_or_space("Caf\xC3\xA9\xE2\x80\x94ok"), "Caf\xC3\xA9 ok");
  EXPECT_EQ(alnum_or_space(""), "");
}

TEST(Similarity, SplitWhiteSpace) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space("  a\t\tb\xC2\xA0" "c\xE3\x80\x80 "), (Parts{"a", "b", "c"}));
  EXPECT_EQ(split_white_space(" \n "), Parts{});
  EXPECT_EQ(split_white_space("a\xFF b"), (Parts{"a\xFF", "b"}));
}

}  // namespace
