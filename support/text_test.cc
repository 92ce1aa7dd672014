/*
 * Checks the fixed-capacity string operations on small arrays, table by table: length, edits,
 * number to text and text to number. The edit table runs each operation on a fresh buffer and
 * compares the text, its closing NUL and the guard bytes behind it. A further test chains the
 * array forms on one buffer, where each call starts from the text the previous one left. The table
 * loops use EXPECT checks, so a failing row is reported with its label or input and the remaining
 * rows still run.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace {

// The table's texts are written for this capacity: "abcdef" is exactly full. Another value needs
// new expected strings.
constexpr std::size_t kCap = 6;

TEST(TextTest, StrLenStopsAtNulOrCapacity) {
  const struct {
    // A pointer rather than an array, so the scan is bounded by `cap` alone: "abcdefgh" in 6 gives
    // 6 although its NUL comes later, and a capacity of 0 gives 0.
    const char* bytes;
    std::size_t cap;
    std::size_t len;
  } cases[] = {
      {"", 6, 0}, {"abc\0de", 6, 3}, {"abcdef", 6, 6}, {"abcdefgh", 6, 6}, {"abc", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StrLen(c.bytes, c.cap), c.len) << "\"" << c.bytes << "\" in " << c.cap;
}

// Every operation runs on a six-character string inside a larger array whose
// guard bytes must stay untouched: nothing may be written past the capacity,
// not even a NUL.
TEST(TextTest, EditsCutAtCapacityAndEndWithNulOnlyWhenThereIsRoom) {
  using Op = std::function<void(char*)>;
  const struct {
    const char* what;
    std::string_view before;
    // Receives the buffer itself, so an operation can take its source from the string it edits. In
    // "insert own tail", moving "abc" up by two first leaves "ababc", and the source at index 1
    // would then read "ba"; the result is "bcabc" only because StrInsert copies such a source
    // aside.
    Op op;
    std::string_view after;
  } cases[] = {
      {"assign short", "xyz", [](char* s) { StrAssign(s, kCap, "abc"); }, "abc"},
      {"assign empty", "xyz", [](char* s) { StrAssign(s, kCap, ""); }, ""},
      {"assign exact", "", [](char* s) { StrAssign(s, kCap, "abcdef"); }, "abcdef"},
      {"assign long", "", [](char* s) { StrAssign(s, kCap, "abcdefgh"); }, "abcdef"},
      {"append", "abc", [](char* s) { StrAppend(s, kCap, "de"); }, "abcde"},
      {"append to fill", "abc", [](char* s) { StrAppend(s, kCap, "def"); }, "abcdef"},
      {"append cut", "abc", [](char* s) { StrAppend(s, kCap, "defgh"); }, "abcdef"},
      {"append to full", "abcdef", [](char* s) { StrAppend(s, kCap, "x"); }, "abcdef"},
      {"append itself", "abc", [](char* s) { StrAppend(s, kCap, std::string_view(s, 3)); },
       "abcabc"},
      {"insert inside", "abcd", [](char* s) { StrInsert(s, kCap, "XY", 1); }, "aXYbcd"},
      {"insert cuts tail", "abcde", [](char* s) { StrInsert(s, kCap, "XY", 1); }, "aXYbcd"},
      {"insert into full", "abcdef", [](char* s) { StrInsert(s, kCap, "XYZ", 0); }, "XYZabc"},
      {"insert cut itself", "ab", [](char* s) { StrInsert(s, kCap, "XYZWVU", 2); }, "abXYZW"},
      {"insert past end", "ab", [](char* s) { StrInsert(s, kCap, "cd", 99); }, "abcd"},
      {"insert at end", "ab", [](char* s) { StrInsert(s, kCap, "cd", 2); }, "abcd"},
      {"insert empty", "abc", [](char* s) { StrInsert(s, kCap, "", 1); }, "abc"},
      {"insert into empty", "", [](char* s) { StrInsert(s, kCap, "ab", 0); }, "ab"},
      {"insert own tail", "abc",
       [](char* s) { StrInsert(s, kCap, std::string_view(s + 1, 2), 0); }, "bcabc"},
      {"delete from full", "abcdef", [](char* s) { StrDelete(s, kCap, 1, 2); }, "adef"},
      {"delete to end", "abcd", [](char* s) { StrDelete(s, kCap, 2, 99); }, "ab"},
      {"delete huge count", "abc", [](char* s) { StrDelete(s, kCap, 0, SIZE_MAX); }, ""},
      {"delete at end", "abcd", [](char* s) { StrDelete(s, kCap, 4, 1); }, "abcd"},
      {"delete past end", "abcd", [](char* s) { StrDelete(s, kCap, 9, 1); }, "abcd"},
      {"delete none", "abcd", [](char* s) { StrDelete(s, kCap, 1, 0); }, "abcd"},
      {"card zero", "xyz", [](char* s) { CardToStr(0, s, kCap); }, "0"},
      {"card round", "xyz", [](char* s) { CardToStr(100, s, kCap); }, "100"},
      {"card fills", "", [](char* s) { CardToStr(123456, s, kCap); }, "123456"},
      {"card cut", "", [](char* s) { CardToStr(4294967295u, s, kCap); }, "429496"},
  };
  for (const auto& c : cases) {
    char buf[kCap + 2];
    // With no stray zeros in the buffer, a forgotten NUL shows: "abc" plus "de" would read back as
    // "abcde#".
    std::memset(buf, '#', sizeof buf);
    std::memcpy(buf, c.before.data(), c.before.size());
    // A full starting text gets no NUL, so the operation has to find its end by the capacity.
    if (c.before.size() < kCap) buf[c.before.size()] = '\0';

    c.op(buf);

    const std::string got(buf, StrLen(buf, kCap));
    EXPECT_EQ(got, c.after) << c.what;
    // For a full result this index would be the first guard byte, which must still be '#'.
    if (c.after.size() < kCap) {
      EXPECT_EQ(buf[c.after.size()], '\0') << c.what << ": no NUL";
    }
    EXPECT_EQ(std::string_view(buf + kCap, 2), "##") << c.what << ": wrote past capacity";
  }
}

TEST(TextTest, ArrayFormsUseTheWholeArray) {
  char name[8];
  StrAssign(name, "TORVEXPROGRAM");
  EXPECT_EQ(View(name), "TORVEXPR");
  EXPECT_EQ(StrLen(name), 8u);
  // Position 6, count 2: this leaves "TORVEX", so the append below has room for just ".E".
  StrDelete(name, 6, 2);
  StrAppend(name, ".EXE");
  EXPECT_EQ(View(name), "TORVEX.E");
  // All eight places are taken, so the two inserted characters push ".E" off the end.
  StrInsert(name, "C:", 0);
  EXPECT_EQ(View(name), "C:TORVEX");
  CardToStr(42, name);
  EXPECT_EQ(View(name), "42");
}

TEST(TextTest, StrToCardAcceptsOnlyPlainUnsignedDecimals) {
  const struct {
    std::string_view text;
    bool ok;
    std::uint32_t value;
  } cases[] = {
      {"12", true, 12},
      {" +12", true, 12},
      {"   0", true, 0},
      {"+0007", true, 7},
      {"4294967295", true, 4294967295u},
      {"0000000004294967295", true, 4294967295u},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {" +", false, 0},
      {"++1", false, 0},
      {"+ 1", false, 0},
      {"-1", false, 0},
      {"12a", false, 0},
      {"1 2", false, 0},
      {" 7 ", false, 0},
      {"\t7", false, 0},
      {"4294967296", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // A marker that no row expects, so a failed conversion that still writes `n` is noticed.
    std::uint32_t n = 777;
    EXPECT_EQ(StrToCard(c.text, n), c.ok) << "\"" << c.text << "\"";
    EXPECT_EQ(n, c.ok ? c.value : 777u) << "\"" << c.text << "\"";
  }
}

}  // namespace
