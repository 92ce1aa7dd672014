#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "torvex/indexer/indexer.h"

namespace {

// The header line after the Date value. Its numbers and zone name would
// change the result of any value whose scan ran on past its line feed.
constexpr std::string_view kNextLine = "\r\nMessage-ID: <19980112.7@host> -0800 PST\r\n";

// "YYYY-MM-DD HH:MM:SS", or "fails". A failure must leave both outputs as
// they were.
std::string Parse(const char* value, const char* end) {
  char date[11] = "#########";
  char time[9] = "#######";
  if (IxDate(value, end, date, time)) return std::string(date) + " " + time;
  EXPECT_STREQ(date, "#########") << "date written by a failing call";
  EXPECT_STREQ(time, "#######") << "time written by a failing call";
  return "fails";
}

// The bytes sit in a heap block of exactly their size, so that a read past
// `end` is caught by the address sanitizer.
std::string ParseBytes(std::string_view bytes) {
  std::vector<char> buf(bytes.begin(), bytes.end());
  return Parse(buf.data(), buf.data() + buf.size());
}

struct Case {
  std::string value;
  std::string want;  // "YYYY-MM-DD HH:MM:SS" or "fails"
};

// Each value both as a header line followed by another, and as the last
// bytes read (no line end at all): the two must agree.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBytes(c.value + std::string(kNextLine)), c.want) << "Date: " << c.value;
    EXPECT_EQ(ParseBytes(c.value), c.want) << "Date: " << c.value << " (value ends the bytes read)";
  }
}

TEST(IxDate, DocumentedExamples) {
  Check({
      // The three forms the reader is made for.
      {"Mon, 12 Jan 1998 10:20:30 -0500", "1998-01-12 15:20:30"},
      {"12 Jan 98 10:20 +0100", "1998-01-12 09:20:00"},
      {"12/01/1998 10:20:30", "1998-01-12 10:20:30"},
      // Carries over midnight.
      {"Wed, 31 Dec 1997 22:30:00 -0300", "1998-01-01 01:30:00"},
      {"Thu, 1 Jan 1998 00:30:00 +0200", "1997-12-31 22:30:00"},
      {"Thu, 1 Jan 1998 19:00:00 -0500", "1998-01-02 00:00:00"},
      // Zones.
      {"12 Jan 1998 10:20:30 GMT", "1998-01-12 10:20:30"},
      {"12 Jan 1998 10:20:30", "1998-01-12 10:20:30"},
      {"12 Jan 1998 10:20:30 +5", "1998-01-12 05:20:30"},
      {"12 Jan 1998 10:20:30 +1330", "1998-01-11 20:50:30"},
      // A zone straight after the seconds keeps its sign.
      {"12 Jan 1998 10:20:30-0500", "1998-01-12 15:20:30"},
      {"12 Jan 1998 10:20:30+0100", "1998-01-12 09:20:30"},
      // The day count runs on through the day number.
      {"31 Feb 1998 10:20:30", "1998-03-03 10:20:30"},
      // Failures: a seven-letter month, hour 24, no colon after the hour, and
      // a dash before a number (month 0 from the bare sign, year -1998).
      {"12 January 1998 10:20:30", "fails"},
      {"12 Jan 1998 24:00", "fails"},
      {"12 Jan 1998 10.20", "fails"},
      {"12-01-1998 10:20:30", "fails"},
  });
}

// The forms real mailers write beside RFC 5322's.
TEST(IxDate, FormsOfRealMail) {
  Check({
      // asctime, as Unix mail tools write it, with a zone name before the
      // year or a numeric zone after it.
      {"Sat Sep 21 08:18:08 2002", "2002-09-21 08:18:08"},
      {"Sat Sep  1 08:18:08 2002", "2002-09-01 08:18:08"},
      {"Sep 21 08:18:08 2002", "2002-09-21 08:18:08"},
      {"Sat Sep 21 08:18:08 EDT 2002", "2002-09-21 12:18:08"},
      {"Sat Sep 21 08:18:08 2002 +0200", "2002-09-21 06:18:08"},
      {"Sat, Sep 21 2002 08:18:08 -0400", "2002-09-21 12:18:08"},
      {"Sat Sep 21 08:18 2002", "2002-09-21 08:18:00"},
      {"Sat Sep 32 08:18:08 2002", "fails"},
      {"Sat Sep 21 08:18:08", "fails"},
      // 12-hour times.
      {"Tue, 3 Sep 2002 1:15:00 PM -0400", "2002-09-03 17:15:00"},
      {"Tue, 3 Sep 2002 1:15 pm -0400", "2002-09-03 17:15:00"},
      {"Tue, 3 Sep 2002 12:15:00 PM +0000", "2002-09-03 12:15:00"},
      {"Tue, 3 Sep 2002 12:15:00 AM +0000", "2002-09-03 00:15:00"},
      {"Tue, 3 Sep 2002 11:59:59 AM", "2002-09-03 11:59:59"},
      {"Tue, 3 Sep 2002 13:15:00 PM +0000", "2002-09-03 13:15:00"},
      {"Tue, 3 Sep 2002 1:15:00 PM EST", "2002-09-03 18:15:00"},
      // RFC 850.
      {"Saturday, 21-Sep-02 08:18:08 GMT", "2002-09-21 08:18:08"},
      {"21-Sep-2002 08:18:08 -0100", "2002-09-21 09:18:08"},
      // RFC 5322's obsolete forms: no day of week, no seconds, two-digit
      // years, military and named zones, comments.
      {"21 Sep 02 08:18 Z", "2002-09-21 08:18:00"},
      {"21 Sep 1902 08:18:08 UT", "1902-09-21 08:18:08"},
      {"Sat, 21 Sep 2002 08:18:08 -0400 (EDT)", "2002-09-21 12:18:08"},
      {"Sat, 21 Sep 2002 08:18:08 (EDT)", "2002-09-21 12:18:08"},
      {"Sat, 21 Sep 75 08:18:08 +0000", "1975-09-21 08:18:08"},
      {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", "1997-11-21 15:55:06"},
      {"Fri, 21 Nov 1997 09 : 55 -0600", "1997-11-21 15:55:00"},
  });
}

TEST(IxDate, NumericZones) {
  Check({
      {"12 Jan 1998 12:00:00 +0000", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 -0000", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 +0530", "1998-01-12 06:30:00"},
      {"12 Jan 1998 12:00:00 -0930", "1998-01-12 21:30:00"},
      {"12 Jan 1998 12:00:00 -0330", "1998-01-12 15:30:00"},
      // Below 100 the zone is whole hours, "+0001" too.
      {"12 Jan 1998 12:00:00 +0001", "1998-01-12 11:00:00"},
      {"12 Jan 1998 12:00:00 -7", "1998-01-12 19:00:00"},
      // Twelve hours count; more count as none, their minutes still do.
      {"12 Jan 1998 12:00:00 +12", "1998-01-12 00:00:00"},
      {"12 Jan 1998 12:00:00 -1200", "1998-01-13 00:00:00"},
      {"12 Jan 1998 12:00:00 +1245", "1998-01-11 23:15:00"},
      // Real zones beyond 12 hours (New Zealand summer, Tonga, Kiribati) up
      // to 23:59; more counts as none, its minutes still counting.
      {"12 Jan 1998 12:00:00 +1300", "1998-01-11 23:00:00"},
      {"12 Jan 1998 12:00:00 +1400", "1998-01-11 22:00:00"},
      {"12 Jan 1998 12:00:00 +13", "1998-01-11 23:00:00"},
      {"12 Jan 1998 12:00:00 -1300", "1998-01-13 01:00:00"},
      {"12 Jan 1998 01:00:00 +2359", "1998-01-11 01:01:00"},
      {"12 Jan 1998 23:00:00 -2359", "1998-01-13 22:59:00"},
      {"12 Jan 1998 12:00:00 +2400", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 -2430", "1998-01-12 12:30:00"},
      // Minutes are not range-checked: 1 hour 99 minutes.
      {"12 Jan 1998 12:00:00 +0199", "1998-01-12 09:21:00"},
      // A bare sign reads as zone 0, and a number beats a name after it.
      {"12 Jan 1998 12:00:00 - EST", "1998-01-12 12:00:00"},
      // Without seconds the zone is read right after the minutes.
      {"12 Jan 1998 12:00 -0400", "1998-01-12 16:00:00"},
      // The first number on the line is the zone, wherever it stands.
      {"12 Jan 1998 12:00:00 (zone +0200)", "1998-01-12 10:00:00"},
  });
}

TEST(IxDate, ZoneNames) {
  struct Named {
    const char* name;
    int hours;
  };
  const Named table[] = {
      {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},  {"MST", -7},  {"MDT", -6}, {"PST", -8},
      {"PDT", -7}, {"CET", 1},  {"EET", 2},  {"CAT", 2},   {"WAT", -1},  {"AZT", -2}, {"BZT", -3},
      {"AST", -4}, {"YST", -9}, {"AHT", -10}, {"NAT", -11}, {"NZT", 11}, {"GST", 10}, {"JST", 9},
      {"CCT", 8},  {"SST", 7},  {"R5T", 6},  {"R4T", 5},   {"R3T", 4},   {"BGT", 3},
  };
  std::vector<Case> cases;
  for (const Named& z : table) {
    char want[32];
    std::snprintf(want, sizeof want, "1998-01-12 %02d:00:00", 12 - z.hours);
    cases.push_back({std::string("12 Jan 1998 12:00:00 ") + z.name, want});
  }
  Check(cases);

  Check({
      // Names in lower case, in parentheses, or after minutes without seconds.
      {"12 Jan 1998 12:00:00 est", "1998-01-12 17:00:00"},
      {"12 Jan 1998 12:00:00 (PDT)", "1998-01-12 19:00:00"},
      {"12 Jan 1998 12:00 JST", "1998-01-12 03:00:00"},
      {"Fri, 30 Jan 1998 22:00:00 EST", "1998-01-31 03:00:00"},
      // Not in the table, or not three letters: zone 0.
      {"12 Jan 1998 12:00:00 GMT", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 UT", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 ESTX", "1998-01-12 12:00:00"},
      {"12 Jan 1998 12:00:00 Eastern Standard Time", "1998-01-12 12:00:00"},
      // Only the first word after the time is a zone name.
      {"12 Jan 1998 12:00:00 GMT EST", "1998-01-12 12:00:00"},
      // A numeric zone wins over a name, before or after it.
      {"12 Jan 1998 12:00:00 EST +0100", "1998-01-12 11:00:00"},
      {"12 Jan 1998 12:00:00 -0800 (EST)", "1998-01-12 20:00:00"},
      {"12 Jan 1998 12:00:00 R5T +0100", "1998-01-12 11:00:00"},
      // The digit of R3T is part of the name, not a zone of 3 hours; in a
      // longer word it is a number.
      {"12 Jan 1998 12:00:00 (R3T)", "1998-01-12 08:00:00"},
      {"12 Jan 1998 12:00:00 EST5", "1998-01-12 07:00:00"},
      // The byte after the seconds is passed, so "EST" there reads as "ST".
      {"12 Jan 1998 12:00:00EST", "1998-01-12 12:00:00"},
  });
}

TEST(IxDate, CarriesAcrossDaysMonthsAndYears) {
  Check({
      {"31 Jan 1998 23:00:00 -0200", "1998-02-01 01:00:00"},
      {"1 Feb 1998 01:00:00 +0200", "1998-01-31 23:00:00"},
      {"1 Mar 1998 00:30:00 +0100", "1998-02-28 23:30:00"},
      {"1 Mar 2000 00:30:00 +0100", "2000-02-29 23:30:00"},
      {"28 Feb 2000 23:00:00 -0100", "2000-02-29 00:00:00"},
      {"28 Feb 1900 23:00:00 -0100", "1900-03-01 00:00:00"},
      {"31 Dec 1999 23:59:59 -0100", "2000-01-01 00:59:59"},
      {"1 Jan 2000 00:59:59 +0100", "1999-12-31 23:59:59"},
      {"30 Jun 1998 20:00:00 -0400", "1998-07-01 00:00:00"},
      // Exactly midnight after the offset stays on the day.
      {"1 Jul 1998 04:00:00 +0400", "1998-07-01 00:00:00"},
      {"1 Jul 1998 03:59:59 +0400", "1998-06-30 23:59:59"},
  });
}

TEST(IxDate, YearsAndCalendarRange) {
  Check({
      // Two-digit years as mail writes them: 00 to 49 are 2000 to 2049, 50
      // to 99 are 1950 to 1999.
      {"1 Jan 90 10:20:30", "1990-01-01 10:20:30"},
      {"31 Dec 99 10:20:30", "1999-12-31 10:20:30"},
      {"1 Jan 89 10:20:30", "1989-01-01 10:20:30"},
      {"1 Jan 00 10:20:30", "2000-01-01 10:20:30"},
      {"12 Jan 05 10:20:30", "2005-01-12 10:20:30"},
      {"31 Dec 49 10:20:30", "2049-12-31 10:20:30"},
      {"1 Jan 50 10:20:30", "1950-01-01 10:20:30"},
      // Three digits are years since 1900 (old mailers wrote 102 for 2002).
      {"Sat, 14 Sep 0102 10:20:30", "2002-09-14 10:20:30"},
      {"1 Jan 100 10:20:30", "2000-01-01 10:20:30"},
      {"1 Jan 999 10:20:30", "fails"},
      // Four digits are taken as written; the index can only hold 1 January
      // 1900 to 4 June 2079, after the zone's carry.
      {"1 Jan 1000 10:20:30", "fails"},
      {"31 Dec 1899 10:20:30", "fails"},
      {"1 Jan 1900 00:00:00", "1900-01-01 00:00:00"},
      {"1 Jan 1900 00:30:00 +0100", "fails"},
      {"4 Jun 2079 23:59:59", "2079-06-04 23:59:59"},
      {"4 Jun 2079 23:30:00 -0100", "fails"},
      {"5 Jun 2079 00:00:00", "fails"},
      {"1 Jan 2080 00:00:00", "fails"},
      {"1 Jan 99999999999 00:00:00", "fails"},
      // A numeric month has no range test: 13 is the next January, 0 counts
      // as January; a negative one lands outside the calendar.
      {"12/13/1998 10:20:30", "1999-01-12 10:20:30"},
      {"12/14/1998 10:20:30", "1999-02-12 10:20:30"},
      {"12/00/1998 10:20:30", "1998-01-12 10:20:30"},
      {"12/13/2079 10:20:30", "fails"},
      {"12/-1/1998 10:20:30", "fails"},
      {"12/65537/1998 10:20:30", "fails"},
  });
}

TEST(IxDate, FailedChecks) {
  Check({
      {"", "fails"},                                  // no day
      {"Mon, Jan 1998 10:20:30", "fails"},            // day 1998
      {"0 Jan 1998 10:20:30", "fails"},               // day 0
      {"32 Jan 1998 10:20:30", "fails"},              // day 32
      {"-5 Jan 1998 10:20:30", "fails"},              // negative day
      {"99999999999999999999 Jan 1998 10:20", "fails"},  // a digit run too long for any number
      {"12 Ja 1998 10:20:30", "fails"},               // two letters
      {"12 Janu 1998 10:20:30", "fails"},             // four letters
      {"12 Jab 1998 10:20:30", "fails"},              // no such month
      {"12 ANF 1998 10:20:30", "fails"},              // letters across two month names
      {"12 1998 10:20:30", "fails"},                  // no letters on the line
      {"12 ", "fails"},                               // line ends before the month
      {"12/01", "fails"},                             // no year
      {"12 Jan", "fails"},                            // no year
      {"12 Jan 1998", "fails"},                       // no hour
      {"12 Jan 1998 -1:20:30", "fails"},              // negative hour
      {"12 Jan 1998 10 20 30", "fails"},              // no colon after the hour
      {"12 Jan 1998 10", "fails"},                    // nothing after the hour
      {"12 Jan 1998 10:", "fails"},                   // no minute
      {"12 Jan 1998 10:60", "fails"},                 // minute 60
      {"12 Jan 1998 10:-1", "fails"},                 // negative minute
      {"12 Jan 1998 10:20:", "fails"},                // no second after the colon
      {"12 Jan 1998 10:20:60", "fails"},              // second 60
      {"12 Jan 1998 10:20:-1", "fails"},              // negative second
      // The edges that pass.
      {"31 Jan 1998 23:59:59", "1998-01-31 23:59:59"},
      {"1 Jan 1998 00:00:00", "1998-01-01 00:00:00"},
  });
}

// The value's line ends at a line feed (a folded Date header is not
// joined) or at `end`, whichever comes first.
TEST(IxDate, ScanEndsAtLineFeedOrEnd) {
  Check({
      {"12 Jan 1998\r\n 10:20:30", "fails"},
      {"12\n Jan 1998 10:20:30", "fails"},
      // A line feed right after the seconds is not passed: the zone on the
      // next line is not read.
      {"12 Jan 1998 10:20:30\n-0500", "1998-01-12 10:20:30"},
      {"12 Jan 1998 10:20\n-0500", "1998-01-12 10:20:00"},
      {"12 Jan 1998 10:20:30\nEST", "1998-01-12 10:20:30"},
  });

  // `end` inside a line whose later bytes would change the result.
  const std::string line = "Mon, 12 Jan 1998 10:20:30 -0500\r\n";
  struct Cut {
    std::string_view upTo;  // the bytes before `end`
    const char* want;
  };
  const Cut cuts[] = {
      {"Mon, 12 Jan 1998 10:20:30 -0500", "1998-01-12 15:20:30"},
      {"Mon, 12 Jan 1998 10:20:30 -05", "1998-01-12 15:20:30"},  // -05 is five hours
      {"Mon, 12 Jan 1998 10:20:30 -", "1998-01-12 10:20:30"},
      {"Mon, 12 Jan 1998 10:20:30", "1998-01-12 10:20:30"},
      {"Mon, 12 Jan 1998 10:20", "1998-01-12 10:20:00"},
      {"Mon, 12 Jan 1998 10:2", "1998-01-12 10:02:00"},
      {"Mon, 12 Jan 1998 10:", "fails"},
      {"Mon, 12 Jan 19", "fails"},
      {"Mon, 12 Ja", "fails"},
      {"Mon, 1", "fails"},
  };
  for (const Cut& c : cuts) {
    ASSERT_EQ(line.compare(0, c.upTo.size(), c.upTo), 0) << c.upTo;
    EXPECT_EQ(Parse(line.data(), line.data() + c.upTo.size()), c.want) << "end after: " << c.upTo;
  }
}

}  // namespace
