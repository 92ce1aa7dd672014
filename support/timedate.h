// Dates as 16-bit day numbers (day 0 = 30 December 1899) and times of day as
// seconds since midnight; conversions to calendar fields and text.
// Nothing here validates its input: invalid values give the arithmetic
// result, and dates past 4 June 2079 wrap around.
#pragma once
#include <cstddef>
#include <cstdint>

using DateSerial = std::uint16_t;
using TimeSerial = std::uint32_t;

DateSerial DateNow();
TimeSerial TimeNow();

DateSerial DateToSerialNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day);
void SerialNumberToDate(DateSerial date, std::uint16_t& year, std::uint16_t& month, std::uint16_t& day);
TimeSerial TimeToSerialNumber(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds);
void SerialNumberToTime(TimeSerial time, std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds);

// Style 1: MM-DD-YYYY; any other style: DD/MM/YYYY. The text receives the
// 10 characters and a NUL when there is room; a shorter one as much as fits.
void DateToStr(DateSerial date, std::uint8_t style, char* text, std::size_t cap);
template <std::size_t N>
void DateToStr(DateSerial date, std::uint8_t style, char (&text)[N]) {
  DateToStr(date, style, text, N);
}
// HH:MM:SS.
void TimeToStr(TimeSerial time, char* text, std::size_t cap);
template <std::size_t N>
void TimeToStr(TimeSerial time, char (&text)[N]) {
  TimeToStr(time, text, N);
}
// Reads characters 1-2, 4-5 and 7-8 of `text` (the first `length` bytes);
// a field that does not convert leaves its argument unchanged.
void TimeStrToTime(const char* text, std::size_t length, std::uint16_t& hours, std::uint16_t& minutes,
                   std::uint16_t& seconds);

bool LeapYear(std::uint16_t year);
std::uint16_t DaysInMonth(std::uint16_t year, std::uint16_t month);
