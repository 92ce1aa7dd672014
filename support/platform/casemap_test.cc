#include "support/platform/casemap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

struct Letter {
  unsigned char lower, upper;
  const char* name;
};

// Small and capital letters of code page 850, as its published chart pairs them.
constexpr Letter kCp850[] = {
    {0x81, 0x9A, "u diaeresis"},  {0x82, 0x90, "e acute"},      {0x83, 0xB6, "a circumflex"},
    {0x84, 0x8E, "a diaeresis"},  {0x85, 0xB7, "a grave"},      {0x86, 0x8F, "a ring"},
    {0x87, 0x80, "c cedilla"},    {0x88, 0xD2, "e circumflex"}, {0x89, 0xD3, "e diaeresis"},
    {0x8A, 0xD4, "e grave"},      {0x8B, 0xD8, "i diaeresis"},  {0x8C, 0xD7, "i circumflex"},
    {0x8D, 0xDE, "i grave"},      {0x91, 0x92, "ae"},           {0x93, 0xE2, "o circumflex"},
    {0x94, 0x99, "o diaeresis"},  {0x95, 0xE3, "o grave"},      {0x96, 0xEA, "u circumflex"},
    {0x97, 0xEB, "u grave"},      {0x9B, 0x9D, "o slash"},      {0xA0, 0xB5, "a acute"},
    {0xA1, 0xD6, "i acute"},      {0xA2, 0xE0, "o acute"},      {0xA3, 0xE9, "u acute"},
    {0xA4, 0xA5, "n tilde"},      {0xC6, 0xC7, "a tilde"},      {0xD0, 0xD1, "eth"},
    {0xE4, 0xE5, "o tilde"},      {0xE7, 0xE8, "thorn"},        {0xEC, 0xED, "y acute"},
};

TEST(CaseMap, Cp850LettersMapToTheirCapitals) {
  for (const Letter& l : kCp850) {
    EXPECT_EQ(sys::MapUpper(l.lower), l.upper) << l.name << " (0x" << std::hex << int(l.lower) << ")";
    EXPECT_EQ(sys::MapUpper(l.upper), l.upper) << "capital " << l.name << " must stay";
  }
}

TEST(CaseMap, EveryOtherByteStays) {
  std::set<unsigned> lower;
  for (const Letter& l : kCp850) lower.insert(l.lower);
  for (unsigned c = 0; c < 256; ++c) {
    if (c >= 'a' && c <= 'z') {
      EXPECT_EQ(sys::MapUpper(static_cast<unsigned char>(c)), c - 'a' + 'A') << "byte " << c;
    } else if (lower.count(c) == 0) {
      EXPECT_EQ(sys::MapUpper(static_cast<unsigned char>(c)), c) << "byte " << c;
    }
  }
}

TEST(CaseMap, LettersWithoutCapitalInTheCodePageStay) {
  const unsigned char kept[] = {0x98 /* y diaeresis */, 0xE1 /* sharp s */, 0xD5 /* dotless i */,
                                0xE6 /* micro */, 0x9F /* florin */};
  for (unsigned char c : kept) EXPECT_EQ(sys::MapUpper(c), c) << "byte 0x" << std::hex << int(c);
}

// The capital I grave is the byte that separates the fields of a folder index
// line. Upper-cased text that holds an i grave therefore holds a separator:
// text upper-cased for comparison must never be written into an index line.
TEST(CaseMap, IGraveBecomesTheIndexFieldSeparator) {
  EXPECT_EQ(sys::MapUpper(static_cast<unsigned char>(0x8D)), 0xDE);
  char text[] = "Ol\x8D";
  sys::MapUpper(text, 3);
  EXPECT_EQ(std::memcmp(text, "OL\xDE", 3), 0);
}

TEST(CaseMap, TextMapsExactlyTheGivenBytes) {
  char text[] = "ab\0c\x82z";  // a NUL inside the range is just a byte
  sys::MapUpper(text, 5);
  EXPECT_EQ(std::memcmp(text, "AB\0C\x90z", 7), 0);
  sys::MapUpper(text, 0);
  EXPECT_EQ(text[0], 'A');
}

}  // namespace
