// An index line kept for the end of the run: the element of a folder's
// Incoming queue.
#pragma once
#include <cstdint>

struct BagRec {
  const char* Text;      // the whole line with its line feed, then a NUL
  std::uint8_t Purpose;  // 0 add to this folder's index; 2 archive from it
  char MsgFile[20];      // field 10 of the line
};
