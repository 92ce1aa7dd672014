// A folder's index option (Folder::IxOpt), set by REINDEX and THREADSUBJ and
// read by the runner and the indexer: 0 none; 2 to 5 re-index, 6 to 9
// re-index with subject threads; the status the new lines get is the code's
// distance from its group's base (UNREAD, READ, REPLIED, SENT).
#pragma once
#include <cstdint>

#include "torvex/store/bagline.h"

inline constexpr std::uint8_t kIxNone = 0;
inline constexpr std::uint8_t kIxReindex = 2;  // base of REINDEX's codes
inline constexpr std::uint8_t kIxThreads = 6;  // base of THREADSUBJ's codes

inline constexpr std::uint8_t IxOption(std::uint8_t base, BagStatus status) {
  return static_cast<std::uint8_t>(base + status);
}
// True when the indexer's new index replaces FOLDER.BAG.
inline constexpr bool IxReplaces(std::uint8_t opt) { return opt >= kIxReindex; }
// True when subject threads are numbered.
inline constexpr bool IxThreaded(std::uint8_t opt) { return opt >= kIxThreads; }
// The status digit written into re-indexed lines ('0' without an option).
inline constexpr char IxStatusDigit(std::uint8_t opt) {
  return IxReplaces(opt) ? static_cast<char>('0' + ((opt - kIxReindex) & 3)) : '0';
}
