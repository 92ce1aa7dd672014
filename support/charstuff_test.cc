#include "support/charstuff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// A string of capacity `cap` at the front of a larger buffer, so that a write
// past the capacity shows in the guard bytes behind it.
class CharStuffBuffer : public ::testing::Test {
 protected:
  static constexpr char kGuard = '#';
  char buf_[32];

  char* Make(std::string_view text, std::size_t cap) {
    std::memset(buf_, kGuard, sizeof buf_);
    std::memcpy(buf_, text.data(), text.size());
    if (text.size() < cap) buf_[text.size()] = '\0';
    cap_ = cap;
    return buf_;
  }
  // The text: up to the first NUL or the whole capacity.
  std::string Text() const { return std::string(buf_, std::find(buf_, buf_ + cap_, '\0')); }
  bool GuardIntact() const {
    return std::all_of(buf_ + cap_, buf_ + sizeof buf_, [](char c) { return c == kGuard; });
  }

  std::size_t cap_ = 0;
};

TEST_F(CharStuffBuffer, AppendCharStopsAtCapacity) {
  char* s = Make("ab", 4);
  AppendChar('c', s, 4);
  EXPECT_EQ(Text(), "abc");
  AppendChar('d', s, 4);
  EXPECT_EQ(Text(), "abcd");  // full: no NUL
  AppendChar('e', s, 4);
  EXPECT_EQ(Text(), "abcd");
  EXPECT_TRUE(GuardIntact());

  char t[3] = "";
  AppendChar('x', t);
  EXPECT_STREQ(t, "x");
}

TEST_F(CharStuffBuffer, RunsOfOneCharacter) {
  char* s = Make("old text", 10);
  StrOfChars(0, 'x', s, 10);
  EXPECT_EQ(Text(), "");
  StrOfChars(3, 'x', s, 10);
  EXPECT_EQ(Text(), "xxx");
  StrOfChars(65535, 'x', s, 10);
  EXPECT_EQ(Text(), std::string(10, 'x'));
  EXPECT_TRUE(GuardIntact());

  char t[8];
  Spaces(2, t);
  EXPECT_STREQ(t, "  ");
  Dots(3, t);
  EXPECT_STREQ(t, "\xB7\xB7\xB7");
}

TEST_F(CharStuffBuffer, PadModes) {
  struct Case {
    std::string_view text;
    std::size_t cap;
    std::uint16_t width;
    std::uint8_t mode;
    std::string_view expect;
  } cases[] = {
      {"ab", 20, 5, 0, "   ab"},
      {"ab", 20, 5, 1, "ab   "},
      {"ab", 20, 5, 2, "  ab "},  // odd count: one more in front
      {"ab", 20, 4, 2, " ab "},
      {"ab", 20, 5, 3, "ab"},         // unknown mode
      {"abcdef", 20, 5, 0, "abcdef"},  // already long enough
      {"", 20, 3, 1, "   "},
      {"ab", 6, 10, 0, "    ab"},  // stops with the array full
      {"ab", 6, 10, 1, "ab    "},
      {"ab", 6, 10, 2, "  ab  "},
      {"abc", 4, 10, 2, " abc"},  // full after the front space
  };
  for (const Case& c : cases) {
    char* s = Make(c.text, c.cap);
    Pad(s, c.cap, c.width, c.mode);
    EXPECT_EQ(Text(), c.expect) << '"' << c.text << "\" cap " << c.cap << " width " << c.width << " mode "
                                << int(c.mode);
    EXPECT_TRUE(GuardIntact()) << '"' << c.text << "\" cap " << c.cap;
  }
}

TEST_F(CharStuffBuffer, TrimRemovesOnlySpaces) {
  struct Case {
    std::string_view text;
    std::size_t cap;
    std::string_view expect;
  } cases[] = {
      {"   ", 20, ""},
      {"  a b  ", 20, "a b"},
      {"\tab \t", 20, "\tab \t"},  // tabs stay
      {"", 20, ""},
      {"abc", 20, "abc"},
      {"  ab", 4, "ab"},  // full array, no NUL
      {"ab  ", 4, "ab"},
  };
  for (const Case& c : cases) {
    char* s = Make(c.text, c.cap);
    Trim(s, c.cap);
    EXPECT_EQ(Text(), c.expect) << '"' << c.text << '"';
    EXPECT_TRUE(GuardIntact()) << '"' << c.text << '"';
  }
}

TEST_F(CharStuffBuffer, UpperUsesTheCodePageAndStopsAtTheText) {
  char* s = Make("hello, caf\x82 \x87\xA4 \xE1\0tail"sv, 24);
  Upper(s, 24);
  EXPECT_EQ(Text(), "HELLO, CAF\x90 \x80\xA5 \xE1");  // sharp s has no capital
  EXPECT_EQ(std::string_view(buf_ + 17, 4), "tail");  // past the NUL: untouched

  Make("abc", 3);  // full array
  Upper(buf_, 3);
  EXPECT_EQ(Text(), "ABC");
  EXPECT_TRUE(GuardIntact());
}

TEST(CharStuff, CharLocGivesTheSetsLastCharacterPriority) {
  EXPECT_EQ(CharLoc("hello", "lo"), 4u);  // the o is looked for first
  EXPECT_EQ(CharLoc("hello", "ol"), 2u);
  EXPECT_EQ(CharLoc("hello", "h"), 0u);
  EXPECT_EQ(CharLoc("hello", "xyz"), 6u);  // the text's array length
  EXPECT_EQ(CharLoc("hello", ""), 6u);
  EXPECT_EQ(CharLoc("", "lo"), 1u);

  char text[10] = "he\0llo";  // the text ends at its NUL
  char set[4] = "l";
  EXPECT_EQ(CharLoc(text, set), 10u);
  char full[3] = {'a', 'b', 'c'};
  char c[2] = {'c'};
  EXPECT_EQ(CharLoc(full, c), 2u);
  char full_set[2] = {'b', 'x'};  // no NUL: both characters count
  EXPECT_EQ(CharLoc(full, full_set), 1u);
}

}  // namespace
