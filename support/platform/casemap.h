// The one case map of the program: ASCII plus the letters of code page 850.
#pragma once
#include <array>
#include <cstddef>

namespace sys {

// Inline: name look-ups and wild cards map every byte of large listings.
extern const std::array<unsigned char, 256> kUpperCase;
inline unsigned char MapUpper(unsigned char c) { return kUpperCase[c]; }
// Upper-cases `length` bytes in place.
void MapUpper(char* text, std::size_t length);

}  // namespace sys
