// The line format of the folder index FOLDER.BAG, which the runner reads and
// rewrites and the indexer writes: eleven fields, each followed by the byte
// 0xDE, then CR LF. Bytes are the client's code page, taken as they are.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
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
  kFldMsgFile = 10,   // the message file of the folder, see kMsgFileMax
};
inline constexpr std::uint32_t kBagFields = 11;

// The longest message file name a line may hold: the longest name a
// directory entry can have. The indexer writes no longer one, and the
// runner acts on any name up to it.
inline constexpr std::size_t kMsgFileMax = 255;

// Field 10 of the line from `line` to `end` (its line feed or the end of
// the bytes): the message file's name, up to its separator or CR; empty
// when the line has fewer fields. `ended` tells whether a separator ends it.
std::string_view MsgFileField(const char* line, const char* end, bool* ended = nullptr);
// The same from the field's first byte `field` on.
std::string_view MsgFileAt(const char* field, const char* end, bool* ended = nullptr);

// Why `name` cannot be a message file of a folder, or null when it can: it
// must not be empty or longer than kMsgFileMax, "." or "..", hold '/', '\'
// or ':' or a control byte (a NUL would cut it short to another file's
// name), or be one of the store's own files. Names come from outside and
// must never reach a path otherwise.
const char* MsgFileFault(std::string_view name);

// A file name as the log may show it: a control byte as '?', so that no
// name breaks a log line.
std::string ShownName(std::string_view name);

// The message file named by the line from `line` to `end`: field 10 when it
// is ended by its separator and fit to name a file of the folder, else
// empty.
std::string_view MsgFileOfLine(const char* line, const char* end);
// The same from the field's first byte on.
std::string_view MsgFileOfField(const char* field, const char* end);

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
