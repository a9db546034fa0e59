/*
 * Checks what dictation may report about the window it types into. A title or program that matches
 * a sensitive word blanks every text and leaves only the flag; otherwise the trimmed title and the
 * program's stem are passed on. The last test takes the same answer through the command layer.
 */
#include "dictation/context.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "json/record.h"

namespace vorda::dictation {
namespace {

TEST(DictationContext, SensitiveWordsAnywhereInAsciiCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A match empties the whole title instead of masking the word. Titles without a match keep their
  // case and inner spacing and lose only the outer white space, Unicode spaces included.
  const Case cases[] = {
      {"  Notes  ", "Notes"},
      {"CVV check", ""},
      {"", ""},
      {"Thames Embankment walk", ""},  // inside a longer word
      {"My PassWord Manager", ""},
      {"credit card form", ""},
      {"credit  card", "credit  card"},  // two spaces: not the phrase
      {"Social Security office", ""},
      {"ClassNotes", ""},  // "ssn" inside
      {"Ünïcode ЬANK", "Ünïcode ЬANK"},  // only ASCII letters are folded
      {"\u00a0Editor\u3000", "Editor"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_sensitive(c.in), c.out) << c.in;
}

TEST(DictationContext, ProgramStemAndSensitivity) {
  EXPECT_EQ(file_stem("/usr/lib/my.tool.exe"), "my.tool");
  EXPECT_EQ(file_stem("/opt/editor"), "editor");
  EXPECT_EQ(file_stem("/home/u/.hidden"), ".hidden");
  EXPECT_EQ(file_stem("plain.bin"), "plain");

  using C = DictationContext;
  EXPECT_EQ(context_of("Online Banking - Browser", "/usr/bin/browser"), (C{"", "", "", true}));
  // The title is harmless here: the program alone makes the context sensitive, and the title is
  // withheld with it.
  EXPECT_EQ(context_of("Shopping list", "/opt/wallet-app/wallet"), (C{"", "", "", true}));
  EXPECT_EQ(context_of("  Notes  ", "/usr/bin/my.tool.exe"), (C{"Notes", "my.tool", "", false}));
  EXPECT_EQ(context_of("", ""), (C{"", "", "", false}));
  EXPECT_EQ(json::to_text(C{"", "", "", true}), R"({"windowTitle":"","app":"","nearby":"","sensitive":true})");
}

TEST(DictationContext, WithoutADisplayTheCommandAnswersEmpty) {
  auto app = runtime::App::create(nullptr);
  auto answer = app::invoke_command(app, "get_dictation_context", "{}");
  ASSERT_TRUE(answer.ok) << answer.error;
  // The flag stays false, which tells a context that is unknown from one that was withheld.
  EXPECT_EQ(answer.json, R"({"windowTitle":"","app":"","nearby":"","sensitive":false})");
}

}  // namespace
}  // namespace vorda::dictation
