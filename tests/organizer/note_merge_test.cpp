#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/note_merge.h"
#include "rules/title_clarity.h"

using namespace vorda::rules;
using vorda::records::ActionItem;
using Tags = std::vector<std::string>;

namespace {

ActionItem task(std::string text) {
  ActionItem a;
  a.text = std::move(text);
  return a;
}

// Text of `n` characters, each two bytes.
std::string chars(std::size_t n, const char* fill = "\xC3\xA9") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += fill;
  return s;
}

TEST(NoteMerge, Title) {
  ASSERT_EQ(vorda::rules::title_clarity_score("Call with Dana about Q3 pricing"), 95);
  ASSERT_EQ(vorda::rules::title_clarity_score("Roofing Quote"), 87);
  ASSERT_EQ(vorda::rules::title_clarity_score("Pricing"), 30);
  ASSERT_EQ(vorda::rules::title_clarity_score("Q3"), 38);
  struct Case {
    const char* stored;
    const char* incoming;
    const char* merged;
  };
  const Case cases[] = {
      {" Call with Dana about Q3 pricing ", "  New title ", " Call with Dana about Q3 pricing "},  // clear: kept as stored
      {"Q3", "Other", "Q3"},                    // 38 > 34
      {"Pricing", "  Roof quote  ", "Roof quote"},  // 30: replaced, trimmed
      {"Meeting notes", "Roof quote", "Roof quote"},
      {"", "  Roof quote", "Roof quote"},
      {"  ", " \t", "  "},                      // a blank incoming title replaces nothing
      {"Pricing", "", "Pricing"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_title(c.stored, c.incoming), c.merged) << c.stored;
  // The test is strictly greater than 34: 35 keeps, 31 is replaced.
  ASSERT_EQ(vorda::rules::title_clarity_score("notes update talk chat 2024"), 35);
  EXPECT_EQ(merge_title("notes update talk chat 2024", "Roof quote"), "notes update talk chat 2024");
  ASSERT_EQ(vorda::rules::title_clarity_score("notes update alpha beta gamma delta eta theta"), 31);
  EXPECT_EQ(merge_title("notes update alpha beta gamma delta eta theta", "Roof quote"), "Roof quote");
}

TEST(NoteMerge, Texts) {
  struct Case {
    const char* stored;
    const char* incoming;
    const char* merged;
  };
  const Case cases[] = {
      {"Alpha.", "alpha. Beta.", "Alpha.\n\nalpha. Beta."},  // containment is case-sensitive
      {"  Plan  ", "", "Plan"},
      {"", "New", "New"},
      {"", "  ", ""},
      {"Plan A", "Plan", "Plan A"},
      {"Plan", " Plan A ", "Plan A"},
      {" One. ", " Two. ", "One.\n\nTwo."},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_texts(c.stored, c.incoming), c.merged) << c.stored;
}

TEST(NoteMerge, BodyCapped) {
  std::string stored = "S" + chars(9998) + "s";   // 10,000 characters
  std::string incoming = "I" + chars(4998) + "i";  // 5,000 characters
  std::string merged = merge_body_capped(stored, incoming, kTranscriptMergeCap);
  std::size_t n = 0;
  for (unsigned char c : merged) n += (c & 0xC0) != 0x80;
  EXPECT_EQ(n, 11985u);
  // The first 4,000 and the last 7,980 characters of the 15,006-character merge.
  EXPECT_EQ(merged, "S" + chars(3999) + "\n\n\xE2\x80\xA6\n\n" + chars(2973) + "s\n\n---\nI" + chars(4998) + "i");

  // Exactly at the cap nothing is cut; a blank incoming text changes nothing, however long.
  std::string twelve = chars(12000);
  EXPECT_EQ(merge_body_capped(twelve, "  ", kTranscriptMergeCap), twelve);
  EXPECT_EQ(merge_body_capped("", twelve, kTranscriptMergeCap), twelve);
  std::string twenty = chars(20000);
  EXPECT_EQ(merge_body_capped(twenty, " \n ", kTranscriptMergeCap), twenty);

  struct Case {
    const char* stored;
    const char* incoming;
    const char* merged;
  };
  const Case cases[] = {
      {"old text  \n", " new text ", "old text\n\n---\nnew text"},
      {"  ", " new ", "new"},
      {"old and new text ", " new ", "old and new text "},  // contained: stored unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(merge_body_capped(c.stored, c.incoming, 12000), c.merged) << c.stored;
}

TEST(NoteMerge, Tags) {
  EXPECT_EQ(merge_tags({"Alpha", "beta"}, {"ALPHA ", " Gamma", "", "gamma"}), (Tags{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(merge_tags({" Alpha ", " Alpha "}, {"alpha"}), (Tags{" Alpha ", " Alpha "}));  // stored kept as stored
  Tags fourteen, twenty;
  for (int i = 0; i < 20; ++i) (i < 14 ? fourteen : twenty).push_back("t" + std::to_string(i));
  for (int i = 0; i < 20; ++i) twenty.push_back("s" + std::to_string(i));
  Tags merged = merge_tags(fourteen, {"x", "y", "z"});
  ASSERT_EQ(merged.size(), 15u);
  EXPECT_EQ(merged.back(), "x");
  Tags capped = merge_tags(twenty, {"new"});
  EXPECT_EQ(capped, Tags(twenty.begin(), twenty.begin() + 15));
  EXPECT_EQ(merge_tags({}, {"\xC3\x89T\xC3\x89", "\xC3\xa9t\xC3\xa9"}), (Tags{"\xC3\xa9t\xC3\xa9"}));
}

TEST(NoteMerge, ActionItems) {
  std::vector<ActionItem> stored = {task("Send the invoice to Dana"), task("  ")};
  std::vector<ActionItem> incoming = {task("   "), task("Fix the login page"), task("fix the login page today")};
  auto merged = merge_action_items(stored, incoming);
  // The blank stored item does not survive the final similar-task merge, which drops blank texts;
  // the second incoming item merged into the one appended by the first.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].text, "Send the invoice to Dana");
  EXPECT_EQ(merged[1].text, "Fix the login page");

  // A look-alike incoming task folds into the stored one and carries its status.
  ActionItem done = task("send the invoice to dana");
  done.done = true;
  auto folded = merge_action_items({task("Send the invoice to Dana")}, {done});
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_TRUE(folded[0].done);
  EXPECT_EQ(folded[0].status, "done");
}

}  // namespace
