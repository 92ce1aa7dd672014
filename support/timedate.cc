#include "support/timedate.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/platform/clock.h"
#include "support/text.h"

namespace {

// Writes `value` in decimal right-aligned into a field of `width` characters
// that already holds zeros; a wider number keeps its leading digits.
void PutField(char* field, std::size_t width, std::uint32_t value) {
  char digits[10];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  std::size_t skip = n > width ? n - width : 0;  // trailing digits that do not fit
  std::size_t at = width - (n - skip);
  while (n > skip) field[at++] = digits[--n];
}

// Hands out a fixed-width form: all of it and a NUL when there is room,
// otherwise as much as fits.
void CopyOut(const char* form, std::size_t length, char* text, std::size_t cap) {
  std::memcpy(text, form, std::min(length, cap));
  if (cap > length) text[length] = '\0';
}

// A time field: the text-to-number rules, and a value that fits 16 bits.
bool FieldToNumber(const char* field, std::size_t length, std::uint16_t& value) {
  std::uint32_t n;
  if (!StrToCard(std::string_view(field, length), n) || n > 65535) return false;
  value = static_cast<std::uint16_t>(n);
  return true;
}

}  // namespace

DateSerial DateNow() {
  sys::DateTime now = sys::Now();
  return DateToSerialNumber(now.year, now.month, now.day);
}

TimeSerial TimeNow() {
  sys::DateTime now = sys::Now();
  return TimeToSerialNumber(now.hours, now.minutes, now.seconds);
}

bool LeapYear(std::uint16_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

std::uint16_t DaysInMonth(std::uint16_t year, std::uint16_t month) {
  switch (month) {
    case 2:
      return LeapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

DateSerial DateToSerialNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day) {
  // Signed, so that years before 1901 give the arithmetic result; the leap-day
  // term truncates toward zero and so counts nothing for 1900. It is exact up
  // to 2099, past the range that 16 bits hold.
  std::int32_t y = year;
  std::int32_t n = (y - 1900) * 365 + (y - 1901) / 4 + day + 1;
  // The days of the months before `month`, as DaysInMonth counts them:
  // months past December have 31 days each. Summed from a table, since
  // every line of an index with an AGE condition comes here.
  static constexpr std::int32_t kBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  if (month > 0) {
    const std::int32_t leap = month > 2 && LeapYear(year) ? 1 : 0;
    n += month <= 13 ? kBefore[month - 1] + leap : kBefore[12] + leap + 31 * (month - 13);
  }
  return static_cast<DateSerial>(n);  // modulo 65536: 5 June 2079 is day 0 again
}

void SerialNumberToDate(DateSerial date, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day) {
  if (date == 0) {
    year = 1899;
    month = 12;
    day = DaysInMonth(1899, 12);
    return;
  }
  std::uint32_t s = date;
  year = static_cast<std::uint16_t>((s - 1) * 4 / 1461 + 1900);
  // Day 1 comes out as 0 January 1900.
  std::int32_t d = static_cast<std::int32_t>(s) - DateToSerialNumber(year, 1, 1) + 1;
  std::uint16_t m = 1;
  while (m < 12 && d > DaysInMonth(year, m)) {
    d -= DaysInMonth(year, m);
    ++m;
  }
  month = m;
  day = static_cast<std::uint16_t>(d);
}

TimeSerial TimeToSerialNumber(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds) {
  return std::uint32_t{hours} * 3600 + std::uint32_t{minutes} * 60 + seconds;
}

void SerialNumberToTime(TimeSerial time, std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds) {
  std::uint32_t h = time / 3600;
  std::uint32_t rest = time - h * 3600;
  hours = static_cast<std::uint16_t>(h);  // not reduced modulo a day
  minutes = static_cast<std::uint16_t>(rest / 60);
  seconds = static_cast<std::uint16_t>(rest % 60);
}

void DateToStr(DateSerial date, std::uint8_t style, char* text, std::size_t cap) {
  char form[] = "00/00/0000";
  std::uint16_t year, month, day;
  SerialNumberToDate(date, year, month, day);
  if (style == 1) {
    form[2] = form[5] = '-';
    PutField(form, 2, month);
    PutField(form + 3, 2, day);
  } else {
    PutField(form, 2, day);
    PutField(form + 3, 2, month);
  }
  PutField(form + 6, 4, year);
  CopyOut(form, 10, text, cap);
}

void TimeToStr(TimeSerial time, char* text, std::size_t cap) {
  char form[] = "00:00:00";
  std::uint16_t hours, minutes, seconds;
  SerialNumberToTime(time, hours, minutes, seconds);
  PutField(form, 2, hours);
  PutField(form + 3, 2, minutes);
  PutField(form + 6, 2, seconds);
  CopyOut(form, 8, text, cap);
}

void TimeStrToTime(const char* text, std::size_t length, std::uint16_t& hours, std::uint16_t& minutes,
                   std::uint16_t& seconds) {
  if (length == 0) return;
  // The text ends at a NUL within `length`, as a fixed-capacity string does.
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  std::uint16_t* fields[] = {&hours, &minutes, &seconds};
  for (std::size_t f = 0; f < 3; ++f) {
    std::size_t at = f * 3;
    if (at >= length) break;
    FieldToNumber(text + at, std::min<std::size_t>(2, length - at), *fields[f]);
  }
}
