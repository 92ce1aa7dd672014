/*
 * Pins the edge results of the counted-string helpers: capacity as the answer for no match, arrays
 * without a NUL, and work that stops at n.
 */
#include "torvex/base/texthelp.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelp, StrLoc) {
  char text[8] = "abcabc";
  char full[4] = {'w', 'x', 'y', 'z'};  // no NUL: the whole array
  struct Case {
    const char* pattern;
    std::size_t want;
  } cases[] = {{"abc", 0}, {"cab", 2}, {"bc", 1}, {"abcabc", 0}, {"abcabcd", 8}, {"", 8}, {"x", 8}};
  for (const Case& c : cases) {
    char pattern[10] = {};
    std::snprintf(pattern, sizeof pattern, "%s", c.pattern);
    EXPECT_EQ(StrLoc(pattern, text), c.want) << c.pattern;
  }
  char z[2] = "z";
  // The match is the last byte of an array without a NUL, so all 4 bytes must be searched.
  EXPECT_EQ(StrLoc(z, full), 3u);
  char longer[6] = "wxyzq";
  EXPECT_EQ(StrLoc(longer, full), 4u);
}

TEST(TextHelp, KwCompAndStrNcpy) {
  EXPECT_TRUE(KwComp("BASE", 4, "BASE"));
  EXPECT_FALSE(KwComp("BASE", 4, "Base"));
  EXPECT_TRUE(KwComp("BASE", 0, "x"));
  EXPECT_TRUE(KwComp("BASEX", 4, "BASEY"));
  char dest[5] = "zzzz";
  // Writes four bytes, the NUL at dest[3]; dest[4] keeps its z.
  StrNcpy(dest, "abcdef", 3);
  EXPECT_STREQ(dest, "abc");
}

}  // namespace
