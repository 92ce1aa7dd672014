#include "torvex/runner/conditions.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/charstuff.h"
#include "support/platform/casemap.h"
#include "support/diag.h"
#include "support/text.h"
#include "support/textio.h"
#include "support/timedate.h"
#include "torvex/config/selection.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/texthelp.h"
#include "torvex/runner/bagfile.h"

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';
constexpr std::uint32_t kDaySeconds = 86400;
// Longest piece of an offending line that the log shows.
constexpr std::size_t kShownLine = 256;

// Bytes from `p` before the line end, at most `cap`: no read may pass the
// CR or LF, and the bag buffer always holds one.
std::size_t InLine(const char* p, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap && p[n] != kCR && p[n] != kLF) ++n;
  return n;
}

// Bytes of the field that starts at `p`, at most `cap`. A date or time
// field cut short must not borrow digits from the field after it.
std::size_t InField(const char* p, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap && p[n] != kFieldSep && p[n] != kCR && p[n] != kLF) ++n;
  return n;
}

// The number written in characters [at, at + len) of a field of `avail`
// characters; false when they do not all lie inside it or do not convert.
bool FieldNumber(const char* field, std::size_t avail, std::size_t at, std::size_t len, std::uint32_t& n) {
  if (at + len > avail) return false;
  return StrToCard(std::string_view(field + at, len), n);
}

bool Relate(std::uint32_t value, const Cond* node) {
  switch (node->Compare) {
    case CmpCode::kEq: return value == node->Xarg;
    case CmpCode::kNe: return value != node->Xarg;
    case CmpCode::kGt: return value > node->Xarg;
    case CmpCode::kLt: return value < node->Xarg;
    default: Errout("Relational op type error");
  }
}

// The level-2 report of an unusable date or time, with the line it came
// from.
bool BadAge(std::string_view what, const char* line) {
  LogLine(kWarn, what);
  LogLine(kWarn, std::string_view(line, InLine(line, kShownLine)));
  return false;
}

// False for a date past the last day a DateSerial holds (4 June 2079),
// whose number has wrapped round to an early one: such a date is later than
// any run, and must not pass for a very old message. Every year from 1900
// on comes back from its number unless it wrapped.
bool InSerialRange(DateSerial date, std::uint32_t year) {
  std::uint16_t y, m, d;
  SerialNumberToDate(date, y, m, d);
  return y == year;
}

// The date as the client writes it, "YYYY-MM-DD" with a month and day in
// range: read straight off. Anything else takes the general reading, which
// also says what is wrong. Every line of an index comes here.
bool PlainDate(const char* date, std::uint32_t& year, std::uint32_t& month, std::uint32_t& day) {
  // In this order no byte past the line end is read: each one follows bytes
  // already seen to be digits or dashes.
  return Digits({date, 4}, 9999, year) && date[4] == '-' && Digits({date + 5, 2}, 99, month) && date[7] == '-' &&
         Digits({date + 8, 2}, 99, day) && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "HH:MM:SS", the same way.
bool PlainTime(const char* time, std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds) {
  std::uint32_t h, m, s;
  if (!Digits({time, 2}, 99, h) || time[2] != ':' || !Digits({time + 3, 2}, 99, m) || time[5] != ':' ||
      !Digits({time + 6, 2}, 99, s))
    return false;
  hours = static_cast<std::uint16_t>(h);
  minutes = static_cast<std::uint16_t>(m);
  seconds = static_cast<std::uint16_t>(s);
  return true;
}

// The index field that a text condition examines.
BagField TextField(ArgCode argType) {
  switch (argType) {
    case ArgCode::kFromName: return kFldSendName;
    case ArgCode::kFromAddr: return kFldSendAddr;
    case ArgCode::kSubject: return kFldSubject;
    case ArgCode::kToName: return kFldRcptName;
    case ArgCode::kToAddr: return kFldRcptAddr;
    default: Errout("Xarg corrupted.");
  }
}

}  // namespace

bool EvalCond(const Cond* node, const LineFields& line) {
  // The chain is followed in a loop rather than by recursion: a long
  // expression costs no stack.
  while (node != nullptr) {
    if (node->ArgType == ArgCode::kNone) {
      // A node without a condition of its own always has a successor once
      // compiled; one without leaves nothing selected.
      node = node->Andl != nullptr ? node->Andl : node->Orl;
      continue;
    }
    if (LogMode == kDetail) DumpCond(node);
    if (node->Xcomp(node, line)) {
      if (node->Andl == nullptr) return true;
      node = node->Andl;
    } else {
      if (node->Orl == nullptr) return false;
      node = node->Orl;
    }
  }
  return false;
}

bool Agemsg(const Cond* node, const LineFields& fields) {
  const char* const line = fields.line();
  const char* date = fields.Skip(kFldDate);
  std::uint32_t year = 0, month = 0, day = 0;
  if (PlainDate(date, year, month, day)) {
    if (year < 1900) year += 1900;
  } else {
    const std::size_t dlen = InField(date, 10);
    // YY-MM-DD or YYYY?MM?DD; the separators are not looked at.
    const bool shortYear = dlen >= 3 && date[2] == '-';
    const std::size_t monthAt = shortYear ? 3 : 5;
    if (!FieldNumber(date, dlen, 0, shortYear ? 2 : 4, year)) return BadAge("Invalid folder.bag Year: ", line);
    if (year < 1900) year += 1900;
    if (!FieldNumber(date, dlen, monthAt, 2, month) || month < 1 || month > 12)
      return BadAge("Invalid folder.bag Month: ", line);
    if (!FieldNumber(date, dlen, monthAt + 3, 2, day) || day < 1 || day > 31)
      return BadAge("Invalid folder.bag Day: ", line);
  }
  const DateSerial msgDate =
      DateToSerialNumber(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                         static_cast<std::uint16_t>(day));

  const char* time = fields.Skip(kFldTime);
  // Each part starts at a value no two digits can give, so a part that is
  // missing or not a number is seen: any such part makes the time invalid,
  // not just one whose total happens to exceed a day.
  constexpr std::uint16_t kUnset = 0xFFFF;
  std::uint16_t hours = kUnset, minutes = kUnset, seconds = kUnset;
  if (!PlainTime(time, hours, minutes, seconds)) TimeStrToTime(time, InField(time, 8), hours, minutes, seconds);
  if (hours == kUnset || minutes == kUnset || seconds == kUnset) return BadAge("Invalid folder.bag time: ", line);
  const TimeSerial msgTime = TimeToSerialNumber(hours, minutes, seconds);
  if (msgTime > kDaySeconds) return BadAge("Invalid folder.bag time: ", line);

  // No day of a month of the years up to 2078 wraps round.
  if (msgDate > RunDate || (year > 2078 && !InSerialRange(msgDate, year))) return false;
  std::uint32_t days = static_cast<std::uint32_t>(RunDate - msgDate);
  std::uint32_t secs;
  if (days > 0 && msgTime > RunTime) {
    --days;
    secs = kDaySeconds - msgTime + RunTime;
  } else if (days > 0) {
    secs = RunTime - msgTime;
  } else {
    secs = msgTime <= RunTime ? RunTime - msgTime : 0;
  }
  const std::uint32_t age = days * 24 + secs / 3600;
  return Relate(age, node);
}

bool CSubstr(const Cond* node, const LineFields& line) {
  const char* field = line.Skip(TextField(node->ArgType));
  char work[256];
  std::size_t len = 0;
  // Upper-cased as it is copied; what follows a NUL is mapped too, but the
  // search below ends at the NUL.
  while (len < sizeof work - 1 && field[len] != kFieldSep && field[len] != kCR && field[len] != kLF) {
    work[len] = static_cast<char>(sys::MapUpper(static_cast<unsigned char>(field[len])));
    ++len;
  }
  work[len] = '\0';
  const char* text = reinterpret_cast<const char*>(node->Xarg);
  const std::size_t tlen = std::strlen(text);
  switch (node->Compare) {
    case CmpCode::kEq: return StrLoc(text, tlen + 1, work, sizeof work) < len;
    case CmpCode::kNe: return StrLoc(text, tlen + 1, work, sizeof work) >= len;
    case CmpCode::kGt: return tlen > len;
    case CmpCode::kLt: return tlen < len;
    default: Errout("Relational op type error");
  }
}

bool CSize(const Cond* node, const LineFields& line) {
  const char* p = line.Skip(kFldSize);
  // Digits are never line-end bytes, so the scan stays in the line; the
  // value wraps as the unsigned 32-bit product does.
  std::uint32_t size = 0;
  for (; *p >= '0' && *p <= '9'; ++p) size = size * 10 + static_cast<std::uint32_t>(*p - '0');
  if (*p == 'k' || *p == 'K')
    size *= 1024u;
  else if (*p == 'm' || *p == 'M')
    size *= 1048576u;
  return Relate(size, node);
}

bool CState(const Cond* node, const LineFields& line) {
  const std::uint32_t status = static_cast<std::uint32_t>(static_cast<unsigned char>(line.line()[0])) - '0';
  if (status > kStatusSent) {
    LogLine(kWarn, "Unknown msg status");
    return false;
  }
  return Relate(status, node);
}

void DumpCond(const Cond* node) {
  OutStr("Andl: ");
  WrXaddr(reinterpret_cast<std::uintptr_t>(node->Andl));
  OutLn();
  OutStr("Orl: ");
  WrXaddr(reinterpret_cast<std::uintptr_t>(node->Orl));
  OutLn();
  OutStr("Xcomp: ");
  WrXaddr(reinterpret_cast<std::uintptr_t>(node->Xcomp));
  OutLn();
  OutStr("Xarg: ");
  WrXaddr(node->Xarg);
  OutLn();
  OutStr("Arg Type: ");
  WrNum(static_cast<std::uint32_t>(node->ArgType));
  OutLn();
  OutStr("Compare: ");
  WrNum(static_cast<std::uint32_t>(node->Compare));
  OutLn();
}
