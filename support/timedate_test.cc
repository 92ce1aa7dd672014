#include "support/timedate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "support/platform/clock.h"

namespace {

using namespace std::chrono;
using namespace std::string_view_literals;

std::string Ymd(unsigned y, unsigned m, unsigned d) {
  return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
}

// The standard library's proleptic Gregorian calendar is the reference:
// day 0 is 30 December 1899.
TEST(TimeDateCalendar, EveryValidDayRoundTrips) {
  const sys_days day0 = 1899y / December / 30;
  for (unsigned s = 2; s <= 65535; ++s) {
    year_month_day ymd{day0 + days{s}};
    const auto y = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
    const auto m = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month()));
    const auto d = static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()));
    std::uint16_t year = 0, month = 0, day = 0;
    SerialNumberToDate(static_cast<DateSerial>(s), year, month, day);
    ASSERT_EQ(Ymd(year, month, day), Ymd(y, m, d)) << "SerialNumberToDate(" << s << ")";
    ASSERT_EQ(DateToSerialNumber(y, m, d), s) << "DateToSerialNumber(" << Ymd(y, m, d) << ")";
  }
}

TEST(TimeDateCalendar, DateToSerialNumberEdges) {
  struct Case {
    std::uint16_t y, m, d;
    DateSerial serial;
  } cases[] = {
      {1900, 1, 1, 2},
      {2000, 1, 1, 36526},
      {2000, 3, 1, 36586},  // 2000 is a leap year
      {2079, 6, 4, 65535},
      {2079, 6, 5, 0},  // wraps
      {2079, 6, 6, 1},
      {2001, 1, 0, 36891},   // day 0: the last day of the month before
      {2000, 13, 1, 36892},  // month 13: December counts, so 1 January 2001
      {2000, 14, 1, 36923},  // and month 14 counts 31 days more
      {2000, 0, 1, 36526},   // month 0 counts nothing, as January
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateToSerialNumber(c.y, c.m, c.d), c.serial) << Ymd(c.y, c.m, c.d);
}

TEST(TimeDateCalendar, SerialNumberToDateEdges) {
  struct Case {
    DateSerial serial;
    std::uint16_t y, m, d;
  } cases[] = {
      {0, 1899, 12, 31},
      {1, 1900, 1, 0},  // below the valid range: the arithmetic result
      {2, 1900, 1, 1},
      {36891, 2000, 12, 31},
      {36892, 2001, 1, 1},
      {36585, 2000, 2, 29},
      {65535, 2079, 6, 4},
  };
  for (const Case& c : cases) {
    std::uint16_t y = 7, m = 7, d = 7;
    SerialNumberToDate(c.serial, y, m, d);
    EXPECT_EQ(Ymd(y, m, d), Ymd(c.y, c.m, c.d)) << "serial " << c.serial;
  }
}

TEST(TimeDateCalendar, LeapYearAndDaysInMonth) {
  struct Leap {
    std::uint16_t year;
    bool leap;
  } leaps[] = {{1900, false}, {2000, true}, {2004, true}, {2001, false}, {2100, false}, {1600, true}};
  for (const Leap& c : leaps) EXPECT_EQ(LeapYear(c.year), c.leap) << c.year;

  struct Month {
    std::uint16_t year, month, days;
  } months[] = {{2001, 2, 28}, {2000, 2, 29}, {1900, 2, 28}, {2001, 1, 31}, {2001, 4, 30},
                {2001, 6, 30}, {2001, 9, 30}, {2001, 11, 30}, {2001, 12, 31}, {2001, 13, 31},
                {2001, 0, 31}};
  for (const Month& c : months) EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "/" << c.month;
}

TEST(TimeDateTimeOfDay, Conversions) {
  EXPECT_EQ(TimeToSerialNumber(23, 59, 59), 86399u);
  // Computed in 32 bits: no field overflows into 16.
  EXPECT_EQ(TimeToSerialNumber(65535, 65535, 65535), 65535u * 3661u);

  struct Case {
    TimeSerial t;
    std::uint16_t h, m, s;
  } cases[] = {{0, 0, 0, 0}, {86399, 23, 59, 59}, {90000, 25, 0, 0}, {3661, 1, 1, 1}, {360059, 100, 0, 59}};
  for (const Case& c : cases) {
    std::uint16_t h = 7, m = 7, s = 7;
    SerialNumberToTime(c.t, h, m, s);
    EXPECT_EQ(h, c.h) << c.t;
    EXPECT_EQ(m, c.m) << c.t;
    EXPECT_EQ(s, c.s) << c.t;
  }

  for (TimeSerial t = 0; t < 86400; ++t) {
    std::uint16_t h, m, s;
    SerialNumberToTime(t, h, m, s);
    ASSERT_TRUE(h < 24 && m < 60 && s < 60) << t;
    ASSERT_EQ(TimeToSerialNumber(h, m, s), t);
  }
}

TEST(TimeDateText, DateToStrForms) {
  struct Case {
    DateSerial date;
    std::uint8_t style;
    const char* text;
  } cases[] = {
      {36526, 1, "01-01-2000"}, {36891, 0, "31/12/2000"}, {0, 1, "12-31-1899"},
      {2, 255, "01/01/1900"},   {65535, 1, "06-04-2079"}, {65535, 2, "04/06/2079"},
  };
  for (const Case& c : cases) {
    char text[11];
    DateToStr(c.date, c.style, text);
    EXPECT_STREQ(text, c.text) << "date " << c.date << " style " << int(c.style);
  }
}

TEST(TimeDateText, TimeToStrForms) {
  struct Case {
    TimeSerial time;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {86399, "23:59:59"},
      {90000, "25:00:00"},
      {3723, "01:02:03"},
      {123 * 3600 + 4 * 60 + 5, "12:04:05"},  // hours past two digits keep the leading ones
  };
  for (const Case& c : cases) {
    char text[9];
    TimeToStr(c.time, text);
    EXPECT_STREQ(text, c.text) << "time " << c.time;
  }
}

// The out text gets the form and a NUL only when there is room, otherwise a
// prefix; nothing past the capacity is touched.
TEST(TimeDateText, ShortTargetsGetWhatFits) {
  struct Case {
    bool date;
    std::size_t cap;
  } cases[] = {{true, 11}, {true, 10}, {true, 4}, {true, 0}, {false, 9}, {false, 8}, {false, 3}, {false, 0}};
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    std::string_view form;
    if (c.date) {
      DateToStr(36526, 1, buf, c.cap);
      form = "01-01-2000";
    } else {
      TimeToStr(3723, buf, c.cap);
      form = "01:02:03";
    }
    std::string expect(sizeof buf, 'x');
    expect.replace(0, std::min(c.cap, form.size()), form.substr(0, c.cap));
    if (c.cap > form.size()) expect[form.size()] = '\0';
    EXPECT_EQ(std::string(buf, sizeof buf), expect) << (c.date ? "date" : "time") << " cap " << c.cap;
  }
}

TEST(TimeDateText, TimeStrToTimeFields) {
  struct Case {
    std::string_view text;
    std::uint16_t h, m, s;  // 77: left unchanged
  } cases[] = {
      {"09:05:07", 9, 5, 7},
      {" 9: 5: 7", 9, 5, 7},
      {"ab:05:07", 77, 5, 7},
      {"+9:+5:+7", 9, 5, 7},
      {"01x02y03", 1, 2, 3},     // separators are not examined
      {"  :-5:9 ", 77, 77, 77},  // no digit; a minus; a trailing blank
      {"09:05:07 and more", 9, 5, 7},
      {"09:0", 9, 0, 77},
      {"7", 7, 77, 77},
      {"", 77, 77, 77},
      {"09:05\0\0\0"sv, 9, 5, 77},  // the text ends at its NUL
  };
  for (const Case& c : cases) {
    std::uint16_t h = 77, m = 77, s = 77;
    TimeStrToTime(c.text.data(), c.text.size(), h, m, s);
    EXPECT_EQ(h, c.h) << '"' << c.text << '"';
    EXPECT_EQ(m, c.m) << '"' << c.text << '"';
    EXPECT_EQ(s, c.s) << '"' << c.text << '"';
  }
}

TEST(TimeDateText, TimeStrToTimeReadsBackTimeToStr) {
  for (TimeSerial t : {0u, 1u, 45296u, 86399u}) {
    char text[9];
    TimeToStr(t, text);
    std::uint16_t h = 0, m = 0, s = 0;
    TimeStrToTime(text, sizeof text, h, m, s);
    EXPECT_EQ(TimeToSerialNumber(h, m, s), t) << text;
  }
}

// The clock gives local time with calendar fields as people write them; the
// standard library's local time is the reference. A read that straddles a
// second is repeated.
TEST(TimeDateClock, NowIsTheLocalTime) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = system_clock::to_time_t(system_clock::now());
    sys::DateTime now = sys::Now();
    DateSerial date = DateNow();
    TimeSerial time = TimeNow();
    std::time_t after = system_clock::to_time_t(system_clock::now());
    if (before != after) continue;
    std::tm local = *std::localtime(&before);
    EXPECT_EQ(Ymd(now.year, now.month, now.day), Ymd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
    EXPECT_EQ(now.hours, local.tm_hour);
    EXPECT_EQ(now.minutes, local.tm_min);
    EXPECT_EQ(now.seconds, std::min(local.tm_sec, 59));
    EXPECT_LT(now.hundredths, 100);
    EXPECT_EQ(date, DateToSerialNumber(now.year, now.month, now.day));
    EXPECT_EQ(time, TimeToSerialNumber(now.hours, now.minutes, now.seconds));
    return;
  }
  FAIL() << "the clock never held still for a second";
}

}  // namespace
