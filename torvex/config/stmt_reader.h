// The configuration file cut into statements and tokens, and the dispatch of
// each statement on its first token.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

enum TokenKind : std::uint8_t {
  kWord = 1,
  kOpenBrace = 2,   // {
  kCloseBrace = 3,  // }
  kEqual = 4,       // =
  kGreater = 5,     // >
  kLess = 6,        // <
  kCaret = 7,       // ^
};

struct Token {
  const char* Ptr;  // into the loaded file (word tokens upper-cased there)
  std::uint32_t Len;
  std::uint8_t Kind;
};

inline constexpr std::size_t kMaxTokens = 32;

// The current statement: tokens 0 to LastTok (LastTok 0 also when there is
// no token at all), and where its text ends (its terminator), so that what
// lies between tokens can be named.
extern Token Tokens[kMaxTokens];
extern std::uint32_t LastTok;
extern const char* StmtEnd;

// Compiles the configuration file into the global state; returns only when
// every statement has taken effect.
void CompCfg(std::string_view file);
// The same for a configuration already in memory; word tokens are
// upper-cased in place, and nothing keeps a pointer into it afterwards.
void CompCfgText(char* text, std::uint32_t length);

// The reader over a loaded text, for CompCfg and for tests.
void StartReading(char* text, std::uint32_t length);
std::uint32_t CharsLeft();
// Reads the next statement into Tokens and LastTok and counts it in nstmt.
void ReadStmt();

// Token i of the current statement as text.
inline std::string_view TokenText(std::uint32_t i) { return std::string_view(Tokens[i].Ptr, Tokens[i].Len); }
// Token i without a leading quote mark (names and string values).
std::string_view TokenName(std::uint32_t i);
