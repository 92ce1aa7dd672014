#include "torvex/config/stmt_reader.h"

#include "support/platform/casemap.h"
#include "support/storage.h"
#include "torvex/config/keywords.h"
#include "torvex/base/globals.h"
#include "torvex/base/loadfile.h"
#include "torvex/base/log.h"

Token Tokens[kMaxTokens];
std::uint32_t LastTok;
const char* StmtEnd;

namespace {

constexpr char kLineFeed = 0x0A;
constexpr char kCtrlZ = 0x1A;

char* cursor = nullptr;
std::uint32_t left = 0;

// A character c from '0' to '}' is a word character when this text holds c
// at c - '0'; the special characters pass too but are taken first.
constexpr char kWordClass[] = "0123456789:!<=>!!ABCDEFGHIJKLMNOPQRSTUVWXYZ!\\!^_!abcdefghijklmnopqrstuvwxyz{|}";

bool IsTerminator(char c) { return c == kLineFeed || c == ';' || c == kCtrlZ; }

bool IsWordChar(char c) {
  return c >= '0' && c <= '}' && kWordClass[static_cast<unsigned char>(c) - '0'] == c;
}

std::uint8_t SpecialKind(char c) {
  switch (c) {
    case '{': return kOpenBrace;
    case '}': return kCloseBrace;
    case '=': return kEqual;
    case '>': return kGreater;
    case '<': return kLess;
    case '^': return kCaret;
    default: return 0;
  }
}

// Steps over a comment line; Ctrl-Z ends the file.
void SkipLine() {
  while (left > 0 && *cursor != kLineFeed && *cursor != kCtrlZ) {
    ++cursor;
    --left;
  }
  if (left == 0) return;
  if (*cursor == kCtrlZ) {
    left = 0;
  } else {
    ++cursor;
    --left;
  }
}

}  // namespace

void StartReading(char* text, std::uint32_t length) {
  cursor = text;
  left = length;
}

std::uint32_t CharsLeft() { return left; }

std::string_view TokenName(std::uint32_t i) {
  std::string_view t = TokenText(i);
  if (!t.empty() && t.front() == '"') t.remove_prefix(1);
  return t;
}

void ReadStmt() {
  std::uint32_t count = 0;
  while (left > 0 && *cursor == '#') {
    SkipLine();
    ++nstmt;
  }
  // Counted before its tokens, so that an error while reading it names
  // this statement's line and not the one before.
  ++nstmt;
  bool quoted = false;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    Tokens[count].Len = static_cast<std::uint32_t>(cursor - Tokens[count].Ptr);
    Tokens[count].Kind = kWord;
    ++count;
    open = false;
  };
  for (; left > 0 && !IsTerminator(*cursor); ++cursor, --left) {
    char c = *cursor;
    if (c == '"') quoted = !quoted;
    std::uint8_t special = quoted ? 0 : SpecialKind(c);
    if (special != 0) {
      close();
      if (count == kMaxTokens) Errout("More than 32 tokens in statement.");
      Tokens[count++] = {cursor, 1, special};
    } else if (quoted || IsWordChar(c)) {
      if (!open) {
        if (count == kMaxTokens) Errout("More than 32 tokens in statement.");
        Tokens[count].Ptr = cursor;
        open = true;
      }
      if (!quoted) *cursor = static_cast<char>(sys::MapUpper(static_cast<unsigned char>(c)));
    } else {
      close();
    }
  }
  close();
  StmtEnd = cursor;
  if (left > 0) {
    if (*cursor == kCtrlZ) {
      left = 0;
    } else {
      ++cursor;
      --left;
    }
  }
  LastTok = count == 0 ? 0 : count - 1;
}

void CompCfgText(char* text, std::uint32_t length) {
  nstmt = 0;
  StartReading(text, length);
  do {
    ReadStmt();
    if (LastTok == 0) continue;
    if (Tokens[1].Kind != kEqual) Errout("Equal sign in illegal position");
    Dispatch();
  } while (left > 0);
}

void CompCfg(std::string_view file) {
  char* text;
  std::uint32_t length;
  LoadFile(file, text, length, LoadAccess::kReadOnly);
  if (text == nullptr) Errout("Configuration Failure.");
  CompCfgText(text, length);
  BufFree(text, length);
}
