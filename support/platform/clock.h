// The system clock, in local time.
#pragma once
#include <cstdint>

namespace sys {

struct DateTime {
  std::uint16_t year, month, day;
  std::uint16_t hours, minutes, seconds, hundredths;
};

DateTime Now();
// Milliseconds on a clock that only moves forward: for measuring a span.
std::uint64_t MonotonicMs();

}  // namespace sys
