// The line format of the folder index FOLDER.BAG, which the runner reads and
// rewrites and the indexer writes: eleven fields, each followed by the byte
// 0xDE, then CR LF. Bytes are the client's code page, taken as they are.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr char kFieldSep = static_cast<char>(0xDE);

// Field numbers, from 0 at the start of the line.
enum BagField : std::uint32_t {
  kFldStatus = 0,     // one digit, see BagStatus
  kFldMultipart = 1,  // '1' multipart, else '0'
  kFldDate = 2,       // YYYY-MM-DD (the runner also reads YY-MM-DD)
  kFldTime = 3,       // HH:MM:SS
  kFldSubject = 4,    // in threaded folders "[nnnnnnnn]" first
  kFldRcptAddr = 5,
  kFldRcptName = 6,
  kFldSendAddr = 7,
  kFldSendName = 8,
  kFldSize = 9,       // digits and an optional unit letter k or m
  kFldMsgFile = 10,   // the message file of the folder, at most 19 characters
};
inline constexpr std::uint32_t kBagFields = 11;

// Field 10 of the line from `line` to `end` (its line feed or the end of
// the bytes): the message file's name, up to its separator or CR; empty
// when the line has fewer fields.
inline std::string_view MsgFileField(const char* line, const char* end) {
  const char* p = line;
  for (std::uint32_t seps = 0; seps < kFldMsgFile; ++seps) {
    p = static_cast<const char*>(std::memchr(p, kFieldSep, static_cast<std::size_t>(end - p)));
    if (p == nullptr) return {};
    ++p;
  }
  const char* q = p;
  while (q < end && *q != kFieldSep && *q != '\r' && *q != '\n') ++q;
  return std::string_view(p, static_cast<std::size_t>(q - p));
}

// The status digit of field 0, as its value.
enum BagStatus : std::uint32_t {
  kStatusUnread = 0,
  kStatusRead = 1,
  kStatusReplied = 2,
  kStatusSent = 3,
};
// Each status's word, as the configuration and the log write it.
inline constexpr const char* BagStatusWord(BagStatus s) {
  switch (s) {
    case kStatusUnread: return "UNREAD";
    case kStatusRead: return "READ";
    case kStatusReplied: return "REPLIED";
    case kStatusSent: return "SENT";
  }
  return "";
}
