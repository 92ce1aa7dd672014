// The Date header: its value into the index line's Greenwich date and time.
//
// The reader is forgiving about what lies between the numbers: each number
// is found by skipping whatever is not a digit or a sign, so that
// "Mon, 12 Jan 1998 10:20:30 -0500", "12 Jan 98 10:20 +0100" and
// "12/01/1998 10:20:30" all read, and so do the forms real mailers write
// beside RFC 5322's: asctime's "Sat Sep 21 08:18:08 2002" (a month name
// before the first number; a zone name may stand before the year), RFC
// 850's "21-Sep-02", a 12-hour time with AM or PM, a zone straight after
// the seconds ("10:20:30-0500"). Nothing is read past the value's line feed
// or past `end`; the end of the bytes read counts as the line's end.
//
// IxDate fails when
// - the line ends before a number it needs (day, month, year, hour,
//   minute, and the second when a colon follows the minute);
// - the day is not 1 to 31, the hour not 0 to 23, the minute or the second
//   not 0 to 59;
// - a month written as letters is not exactly one of the twelve
//   three-letter names (a numeric month has no range test: 13 is the next
//   January);
// - the year, read as mail writes it (00 to 49 are 2000 to 2049, 50 to 99
//   are 1950 to 1999, three digits are years since 1900), is outside the
//   calendar below;
// - no colon follows the hour;
// - the date, after the zone has moved it by a day, lies outside the day
//   numbers of the calendar (1 January 1900 to 4 June 2079), a negative
//   numeric month among them: such a date
//   would come out as some other day, and a wrong date in the index is worse
//   than a message the index leaves out.
// On failure `date` and `time` are left as they were.
#include <cstdint>
#include <cstring>

#include "support/timedate.h"
#include "torvex/indexer/indexer.h"

namespace {

constexpr char kLF = '\n';
constexpr char kMonths[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
constexpr std::int32_t kDaySeconds = 86400;
// A run of digits reads as at most this much: more than any check lets
// through, and no run can overflow.
constexpr std::int64_t kNumberCap = 999999999;
// The day numbers that stand for a real calendar day: 1 January 1900 to
// 4 June 2079.
constexpr std::int64_t kFirstDay = 2;
constexpr std::int64_t kLastDay = 65535;

struct Zone {
  char Name[4];
  std::int16_t Hours;  // east of Greenwich
};

// Searched from first to last.
constexpr Zone kZones[] = {
    {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},  {"MST", -7}, {"MDT", -6}, {"PST", -8},
    {"PDT", -7}, {"CET", 1},  {"EET", 2},  {"CAT", 2},   {"WAT", -1}, {"AZT", -2}, {"BZT", -3},
    {"AST", -4}, {"YST", -9}, {"AHT", -10}, {"NAT", -11}, {"NZT", 11}, {"GST", 10}, {"JST", 9},
    {"CCT", 8},  {"SST", 7},  {"R5T", 6},  {"R4T", 5},   {"R3T", 4},  {"BGT", 3},
};

bool IsDigit(char b) { return b >= '0' && b <= '9'; }
bool IsLetter(char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
char UpperLetter(char b) { return b >= 'a' ? static_cast<char>(b - ('a' - 'A')) : b; }

// A position in the value. At `end` it reads a line feed, so every scan
// that stops at the line's end stops there too.
struct Cursor {
  const char* p;
  const char* end;
  char At() const { return p < end ? *p : kLF; }
  void Pass() {
    if (At() != kLF) ++p;
  }
};

// Skips to the first digit or sign of the line and reads a signed decimal
// number; false when the line ends first. A sign without digits reads as 0.
bool ReadNumber(Cursor& c, std::int32_t& n) {
  while (!IsDigit(c.At()) && c.At() != '+' && c.At() != '-') {
    if (c.At() == kLF) return false;
    ++c.p;
  }
  bool negative = false;
  if (c.At() == '+' || c.At() == '-') {
    negative = c.At() == '-';
    ++c.p;
  }
  std::int64_t v = 0;
  while (IsDigit(c.At())) {
    v = v * 10 + (c.At() - '0');
    if (v > kNumberCap) v = kNumberCap;
    ++c.p;
  }
  n = static_cast<std::int32_t>(negative ? -v : v);
  return true;
}

bool IsWordByte(char b, bool digits) { return IsLetter(b) || (digits && IsDigit(b)); }

// Passes the run of letters (and digits, when `digits`) at the cursor and
// gives its length; its first three bytes go upper-cased into `run`. The
// header buffer itself is not touched.
std::size_t ReadWord(Cursor& c, bool digits, char (&run)[3]) {
  std::size_t n = 0;
  for (; IsWordByte(c.At(), digits); ++c.p, ++n) {
    if (n < 3) run[n] = UpperLetter(c.At());
  }
  return n;
}

bool MonthOf(const char (&run)[3], std::int32_t& month) {
  for (std::int32_t m = 0; m < 12; ++m) {
    if (std::memcmp(kMonths + 3 * m, run, 3) == 0) {
      month = m + 1;
      return true;
    }
  }
  return false;
}

// The first run of letters on the line, which must be one of the twelve
// names.
bool ReadMonthName(Cursor& c, std::int32_t& month) {
  while (c.At() != kLF && !IsLetter(c.At())) ++c.p;
  char run[3];
  return ReadWord(c, false, run) == 3 && MonthOf(run, month);
}

// asctime's order, "Sat Sep 21 08:18:08 2002": a month name among the
// words before the first number. The cursor is moved past it.
bool MonthFirst(Cursor& c, std::int32_t& month) {
  Cursor w = c;
  while (w.At() != kLF && !IsDigit(w.At()) && w.At() != '+' && w.At() != '-') {
    if (!IsLetter(w.At())) {
      ++w.p;
      continue;
    }
    char run[3];
    if (ReadWord(w, false, run) == 3 && MonthOf(run, month)) {
      c = w;
      return true;
    }
  }
  return false;
}

// A 12-hour time's "AM" or "PM", any case, as the first word after the
// time: the hour in 24-hour form. The cursor is moved past it.
void Meridiem(Cursor& c, std::int32_t& hour) {
  Cursor w = c;
  while (w.At() == ' ' || w.At() == '\t') ++w.p;
  char run[3];
  if (ReadWord(w, false, run) != 2 || run[1] != 'M' || (run[0] != 'A' && run[0] != 'P')) return;
  c = w;
  if (hour < 1 || hour > 12) return;  // a 24-hour time with a stray word
  if (run[0] == 'P' && hour < 12) hour += 12;
  if (run[0] == 'A' && hour == 12) hour = 0;
}

// A zone name is looked for only as the first word after the time,
// possibly after "(": "10:20:30 EST", "10:20:30 (EST)". A later word is a
// comment, not a zone. The word is three letters or digits beginning with a
// letter, since R5T, R4T and R3T carry one. On success the cursor is moved
// past the word and `hours` is the table's; a word that is not three long
// or not in the table (GMT, UT among them) is no name.
bool ZoneName(Cursor& c, std::int32_t& hours) {
  Cursor w = c;
  while (w.At() == ' ' || w.At() == '\t') ++w.p;
  if (w.At() == '(') ++w.p;
  if (!IsLetter(w.At())) return false;
  char run[3];
  if (ReadWord(w, true, run) != 3) return false;
  for (const Zone& z : kZones) {
    if (std::memcmp(z.Name, run, 3) == 0) {
      hours = z.Hours;
      c = w;
      return true;
    }
  }
  return false;
}

// Seconds to add to the written time to reach Greenwich time. A zone of
// magnitude 100 or more is hhmm, a smaller one whole hours; real zones
// reach 14 hours, so up to 23 hours either way count, and more counts as
// none (its minutes still count).
std::int32_t OffsetSeconds(std::int32_t zone) {
  if (zone == 0) return 0;
  std::int32_t hours = zone;
  std::int32_t minutes = 0;
  if (zone >= 100 || zone <= -100) {
    hours = zone / 100;  // both truncate toward zero and keep the sign
    minutes = zone % 100;
  }
  if (hours > 23 || hours < -23) hours = 0;
  return -((hours * 60 + minutes) * 60);
}

// The day number of the date without the wrap at 65536, so that a date
// outside the calendar's range shows as such. Months past December count
// 31 days each, as the date serial numbers have them; `year` is 1900 to
// 2079 and `month` not negative.
std::int64_t UnwrappedDay(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t carry) {
  std::uint16_t y = static_cast<std::uint16_t>(year);
  std::int64_t n = std::int64_t{DateToSerialNumber(y, 1, 1)} + (day - 1) + carry;
  for (std::int32_t m = 1; m < month && m <= 12; ++m) n += DaysInMonth(y, static_cast<std::uint16_t>(m));
  if (month > 13) n += std::int64_t{31} * (month - 13);
  return n;
}

}  // namespace

namespace {

// Blanks and comments, which RFC 5322 allows around a time's colons.
void SkipSpace(Cursor& c) {
  for (;;) {
    if (c.At() == ' ' || c.At() == '\t') {
      ++c.p;
    } else if (c.At() == '(') {
      int depth = 0;
      do {
        if (c.At() == '(') ++depth;
        if (c.At() == ')') --depth;
        ++c.p;
      } while (depth > 0 && c.At() != kLF);
    } else {
      return;
    }
  }
}

// The hour, the minute and the second from the cursor, and a 12-hour time's
// AM or PM.
bool ReadTime(Cursor& c, std::int32_t& hour, std::int32_t& minute, std::int32_t& second) {
  if (!ReadNumber(c, hour) || hour < 0 || hour > 23) return false;
  SkipSpace(c);
  if (c.At() != ':') return false;
  ++c.p;
  if (!ReadNumber(c, minute) || minute < 0 || minute > 59) return false;
  second = 0;
  Cursor colon = c;
  SkipSpace(colon);
  if (colon.At() == ':') {
    c = colon;
    ++c.p;
    if (!ReadNumber(c, second) || second < 0 || second > 59) return false;
    // The byte after the seconds, normally the blank before the zone, is
    // passed, unless it is the zone's sign ("10:20:30-0500"). A line feed
    // is not passed, so the next header line is never read.
    if (c.At() != '+' && c.At() != '-') c.Pass();
  }
  Meridiem(c, hour);
  return true;
}

// A year as mail writes it: 00 to 49 are 2000 to 2049, 50 to 99 are 1950 to
// 1999, three digits are years since 1900.
bool ReadYear(Cursor& c, std::int32_t& year) {
  if (!ReadNumber(c, year) || year < 0) return false;
  if (year < 50)
    year += 2000;
  else if (year < 1000)
    year += 1900;
  return true;
}

}  // namespace

bool IxDate(const char* value, const char* end, char (&date)[11], char (&time)[9]) {
  Cursor c{value, end};
  std::int32_t day;
  std::int32_t month;
  std::int32_t year;
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  // A zone name written before asctime's year ("08:18:08 EDT 2002").
  std::int32_t namedFirst = 0;
  if (MonthFirst(c, month)) {
    // "Sep 21 08:18:08 2002", or the year first: "Sep 21 2002 08:18:08".
    if (!ReadNumber(c, day) || day < 1 || day > 31) return false;
    Cursor t = c;
    std::int32_t n;
    if (!ReadNumber(t, n)) return false;
    if (t.At() == ':') {
      if (!ReadTime(c, hour, minute, second)) return false;
      ZoneName(c, namedFirst);
      if (!ReadYear(c, year)) return false;
    } else {
      if (!ReadYear(c, year) || !ReadTime(c, hour, minute, second)) return false;
    }
  } else {
    if (!ReadNumber(c, day) || day < 1 || day > 31) return false;
    // A blank after the day leads to a month name, and so does a dash
    // before a letter (21-Sep-02); anything else (12/01/1998) to a month
    // number.
    if (c.At() == ' ' || (c.At() == '-' && c.p + 1 < c.end && IsLetter(c.p[1]))) {
      const bool dashed = c.At() == '-';
      if (!ReadMonthName(c, month)) return false;
      if (dashed && c.At() == '-') ++c.p;
    } else if (!ReadNumber(c, month)) {
      return false;
    }
    if (!ReadYear(c, year) || !ReadTime(c, hour, minute, second)) return false;
  }

  // A numeric zone anywhere on the rest of the line wins over a name, but
  // the digit of a name (R5T) is not read as one; with neither the zone is
  // 0.
  std::int32_t named = namedFirst;
  Cursor numeric = c;
  ZoneName(numeric, named);
  std::int32_t zone;
  if (!ReadNumber(numeric, zone)) zone = named;

  std::int32_t t = static_cast<std::int32_t>(TimeToSerialNumber(static_cast<std::uint16_t>(hour),
                                                                static_cast<std::uint16_t>(minute),
                                                                static_cast<std::uint16_t>(second))) +
                   OffsetSeconds(zone);
  // The offset is at most 23 hours and 99 minutes either way: two days of
  // carry at most.
  std::int32_t carry = 0;
  for (; t >= kDaySeconds; t -= kDaySeconds) ++carry;
  for (; t < 0; t += kDaySeconds) --carry;

  // A negative numeric month would reach the day numbers as a very large
  // one, far past their range.
  if (year < 1900 || year > 2079 || month < 0) return false;
  std::int64_t n = UnwrappedDay(year, month, day, carry);
  if (n < kFirstDay || n > kLastDay) return false;
  std::uint16_t m16 = static_cast<std::uint16_t>(month);

  DateSerial d = static_cast<DateSerial>(
      DateToSerialNumber(static_cast<std::uint16_t>(year), m16, static_cast<std::uint16_t>(day)) + carry);
  char mdy[11];  // MM-DD-YYYY
  DateToStr(d, 1, mdy);
  std::memcpy(date, mdy + 6, 4);
  date[4] = '-';
  std::memcpy(date + 5, mdy, 2);
  date[7] = '-';
  std::memcpy(date + 8, mdy + 3, 2);
  date[10] = '\0';
  TimeToStr(static_cast<TimeSerial>(t), time);
  return true;
}
