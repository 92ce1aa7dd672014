// The system clock, in local time.
#pragma once
#include <cstdint>

namespace sys {

struct DateTime {
  std::uint16_t year, month, day;
  std::uint16_t hours, minutes, seconds, hundredths;
};

DateTime Now();

}  // namespace sys
