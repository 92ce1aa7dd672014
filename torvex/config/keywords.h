// The keyword statements and the dispatch of a statement on token 0.
#pragma once
#include <cstdint>

using StmtHandler = void (*)();

struct Keyword {
  char Word[20];
  std::uint32_t Len;
  StmtHandler Handler;
};

inline constexpr int kKeywordCount = 13;
extern const Keyword KeywordTable[kKeywordCount];

// Calls the handler of the first row whose keyword equals token 0; other
// statements define named selections.
void Dispatch();
