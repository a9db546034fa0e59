/*
 * Exercises the Unicode text helpers with UTF-8 written as byte escapes, so the expected bytes do
 * not depend on the source file's encoding. The cases fix where characters, bytes and ASCII-only
 * rules differ.
 */
#include <gtest/gtest.h>

#include "util/text.h"

using namespace vorda::text;

namespace {

struct Pair {
  const char* in;
  const char* out;
};

TEST(Trim, UsesTheUnicodeWhiteSpaceSet) {
  const Pair cases[] = {
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},            // NBSP
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},    // U+3000
      {"\t\n\v\f\r x", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},    // U+200B ZERO WIDTH SPACE is not White_Space
      {"\xE2\x80\xAFy\xC2\x85", "y"},        // U+202F and U+0085
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(Case, FullLowerCasingWithTheRootLocale) {
  const Pair cases[] = {
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος (final sigma)
      {"\xC3\x89", "\xC3\xA9"},                                                  // É -> é
      {"ABC def", "abc def"},
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ -> i + combining dot
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  // The literal is split because a hex escape takes in each hex digit that follows, and A is one.
  // The accented letter stays as it is, since only ASCII letters are lowered.
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab"), "\xC3\x89" "ab");
  EXPECT_EQ(normalize(" Call Bob\t"), "call bob");
  EXPECT_TRUE(ascii_iequals("MiXeD", "mixed"));
  EXPECT_FALSE(ascii_iequals("a", "ab"));
}

TEST(Cut, CountsCharactersNotBytes) {
  EXPECT_EQ(cut_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(cut_chars("abc", 5), "abc");
  EXPECT_EQ(cut_chars("abc", 0), "");
  EXPECT_EQ(cut_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(char_count("h\xC3\xA9llo"), 5u);
  // The accented letter fills bytes 1 and 2, so a limit of 2 falls inside it and the cut moves
  // back to 1 byte. A limit of 3 keeps it whole.
  EXPECT_EQ(cut_bytes_at_boundary("h\xC3\xA9llo", 2), "h");
  EXPECT_EQ(cut_bytes_at_boundary("h\xC3\xA9llo", 3), "h\xC3\xA9");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // A cut-off but valid beginning counts as one error. C0 can start no sequence, and ED cannot be
  // followed by A0, so in those cases each byte is replaced on its own.
  const Pair cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                           // truncated 3-byte sequence: one U+FFFD
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                       // truncated 4-byte sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_EQ(encode_utf8(decode_utf8("x\xE2\x82\xACy")), "x\xE2\x82\xACy");
}

}  // namespace
