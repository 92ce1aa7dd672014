// The table is IBM code page 850 (Multilingual Latin-1), OS/2's usual code
// page in Western Europe: ASCII a-z plus every small letter whose capital is
// also in the code page. Letters without one stay as they are: y with
// diaeresis (0x98), sharp s (0xE1), dotless i (0xD5), micro sign (0xE6) and
// florin (0x9F).
#include "support/platform/casemap.h"

#include <array>

namespace sys {

namespace {

struct CasePair {
  unsigned char lower, upper;
};

constexpr CasePair kCp850Letters[] = {
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x83, 0xB6},  // a circumflex
    {0x84, 0x8E},  // a diaeresis
    {0x85, 0xB7},  // a grave
    {0x86, 0x8F},  // a ring
    {0x87, 0x80},  // c cedilla
    {0x88, 0xD2},  // e circumflex
    {0x89, 0xD3},  // e diaeresis
    {0x8A, 0xD4},  // e grave
    {0x8B, 0xD8},  // i diaeresis
    {0x8C, 0xD7},  // i circumflex
    {0x8D, 0xDE},  // i grave: its capital is the folder index field separator
    {0x91, 0x92},  // ae
    {0x93, 0xE2},  // o circumflex
    {0x94, 0x99},  // o diaeresis
    {0x95, 0xE3},  // o grave
    {0x96, 0xEA},  // u circumflex
    {0x97, 0xEB},  // u grave
    {0x9B, 0x9D},  // o slash
    {0xA0, 0xB5},  // a acute
    {0xA1, 0xD6},  // i acute
    {0xA2, 0xE0},  // o acute
    {0xA3, 0xE9},  // u acute
    {0xA4, 0xA5},  // n tilde
    {0xC6, 0xC7},  // a tilde
    {0xD0, 0xD1},  // eth
    {0xE4, 0xE5},  // o tilde
    {0xE7, 0xE8},  // thorn
    {0xEC, 0xED},  // y acute
};

constexpr std::array<unsigned char, 256> MakeUpperTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c);
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 'a' + 'A');
  for (const CasePair& p : kCp850Letters) table[p.lower] = p.upper;
  return table;
}

}  // namespace

constexpr std::array<unsigned char, 256> kUpperCase = MakeUpperTable();

void MapUpper(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>(kUpperCase[static_cast<unsigned char>(text[i])]);
}

}  // namespace sys
