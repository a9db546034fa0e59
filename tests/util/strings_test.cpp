/*
 * Pins the edge cases of splitting, replacing and Base64 coding, mostly with literal inputs and
 * exact outputs. Decoding is strict, and its error texts are part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/base64.h"
#include "util/strings.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(Split, KeepsEveryPieceBetweenSeparators) {
  EXPECT_EQ(vorda::text::split("1.2.3", '.'), (Pieces{"1", "2", "3"}));
  EXPECT_EQ(vorda::text::split("", '.'), (Pieces{""}));
  EXPECT_EQ(vorda::text::split(".a..", '.'), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(vorda::text::split("no separator", '/'), (Pieces{"no separator"}));
}

TEST(ReplaceAll, ReplacesLeftToRightNeverInsideAReplacement) {
  EXPECT_EQ(vorda::text::replace_all("{{a}}-{{a}}", "{{a}}", "x"), "x-x");
  // Each of the three input letters becomes two, giving six; searching the replacement again would
  // never finish.
  EXPECT_EQ(vorda::text::replace_all("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(vorda::text::replace_all("abab", "ab", ""), "");
  EXPECT_EQ(vorda::text::replace_all("abc", "", "x"), "abc");
}

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(vorda::encode_base64(""), "");
  EXPECT_EQ(vorda::encode_base64("ABCD"), "QUJDRA==");
  EXPECT_EQ(vorda::encode_base64("\xfb\xff\xbf"), "+/+/");
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  const std::string bytes("\0\x01\x02\xff", 4);
  EXPECT_EQ(vorda::decode_base64(vorda::encode_base64(bytes)).value(), bytes);
}

TEST(Base64, DecodesStrictly) {
  EXPECT_EQ(vorda::decode_base64("").value(), "");
  EXPECT_EQ(vorda::decode_base64("QUJDRA==").value(), "ABCD");
  EXPECT_EQ(vorda::decode_base64("+/+/").value(), "\xfb\xff\xbf");
  // In "QUJDRB==" the B sets a bit that no output byte uses, so it is refused although "QUJDRA=="
  // passes.
  for (const char* bad : {"QUJDRA", "QUJDRA=", "QUJ DRA=", "QUJDRB==", "QU=DRA==", "QUJDRA-_"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(vorda::decode_base64(bad).ok());
  }
}

TEST(Base64, DecodeErrorsSayWhatAndWhere) {
  EXPECT_EQ(vorda::decode_base64("QUJDRA=").error(), "invalid base64 length 7");
  EXPECT_EQ(vorda::decode_base64("QUJ\nRA==").error(), "invalid base64 byte 0x0a at offset 3");
  // Eight characters pass the length rule, so the misplaced '=' is reported by its offset.
  EXPECT_EQ(vorda::decode_base64("QU=DRA==").error(), "invalid base64 byte 0x3d at offset 2");
  EXPECT_EQ(vorda::decode_base64("QUJDRB==").error(), "invalid base64 padding");
}

}  // namespace
