#include "support/platform/clock.h"

#include <time.h>

namespace sys {

DateTime Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  DateTime now;
  now.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  now.month = static_cast<std::uint16_t>(local.tm_mon + 1);
  now.day = static_cast<std::uint16_t>(local.tm_mday);
  now.hours = static_cast<std::uint16_t>(local.tm_hour);
  now.minutes = static_cast<std::uint16_t>(local.tm_min);
  // A leap second reads as the last second of its minute, so that a time of
  // day stays below 86400.
  now.seconds = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  now.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10000000);
  return now;
}

std::uint64_t MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace sys
