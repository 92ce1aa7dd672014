// The marks of a folder's messages (the status digit of each line) in its
// index before a re-index, found by the message file's name: a re-index
// keeps what the user marked, and only a message new to the index gets the
// status of the folder's index option.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class OldMarks {
 public:
  // Reads the index `bag`; a folder without one has no marks.
  explicit OldMarks(const std::string& bag);
  ~OldMarks();
  OldMarks(const OldMarks&) = delete;
  OldMarks& operator=(const OldMarks&) = delete;

  // The status digit ('0' to '3') of the old line naming `file`, the first
  // such line, names compared ignoring case; 0 when none names it.
  char Find(std::string_view file) const;

 private:
  char* text_ = nullptr;
  std::uint32_t length_ = 0;
  // Open addressing by a hash of the name: each slot the name's offset in
  // the text plus one (0 for a free slot), its length, its hash (names are
  // compared only when the hashes agree) and the line's mark.
  struct Slot {
    std::uint32_t at;
    std::uint32_t len;
    std::uint32_t hash;
    char mark;
  };
  std::string_view NameOf(const Slot& s) const { return std::string_view(text_ + s.at - 1, s.len); }
  Slot* slots_ = nullptr;
  std::uint32_t mask_ = 0;
};
