// A fixed calendar time for tests of the log prefix and syslog stamps.
#ifndef WARDENHALL_TESTS_UNIT_LOGGING_UTC_TIME_H_
#define WARDENHALL_TESTS_UNIT_LOGGING_UTC_TIME_H_

#include <chrono>
#include <ctime>

namespace wh::log {

// The time point of the given UTC calendar time.
inline std::chrono::system_clock::time_point UtcTime(int year, int month,
                                                     int day, int hour, int min,
                                                     int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

}  // namespace wh::log

#endif  // WARDENHALL_TESTS_UNIT_LOGGING_UTC_TIME_H_
