// The one case map of the program: ASCII plus the letters of code page 850.
#pragma once
#include <cstddef>

namespace sys {

unsigned char MapUpper(unsigned char c);
// Upper-cases `length` bytes in place.
void MapUpper(char* text, std::size_t length);

}  // namespace sys
