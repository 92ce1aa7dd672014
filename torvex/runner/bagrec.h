// An index line kept for the end of the run: the element of a folder's
// Incoming queue.
#pragma once
#include <cstdint>
#include <string_view>

// What the kept line is for.
enum class BagPurpose : std::uint8_t {
  kAppend = 0,   // add to this folder's index (a moved or copied message)
  kArchive = 2,  // archive the message from this folder
};

struct BagRec {
  const char* Text;    // the whole line with its line feed, then a NUL
  BagPurpose Purpose;
  std::uint16_t NameLen;  // field 10 of the line, the message file's name:
  std::uint32_t NameAt;   // its bytes in Text
  std::uint32_t Len;   // bytes of Text: a line may hold a NUL of its own

  std::string_view Name() const { return std::string_view(Text + NameAt, NameLen); }
};
