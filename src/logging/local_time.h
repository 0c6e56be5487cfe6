// Broken-down local time for the log prefix and the syslog record stamp.
//
// Thread-safety: uses localtime_r; safe from any thread.
#ifndef WARDENHALL_LOGGING_LOCAL_TIME_H_
#define WARDENHALL_LOGGING_LOCAL_TIME_H_

#include <chrono>
#include <ctime>

namespace wh::log {

// The local calendar time of `when` (whole seconds, time zone from TZ or
// /etc/localtime).
std::tm LocalTime(std::chrono::system_clock::time_point when);

}  // namespace wh::log

#endif  // WARDENHALL_LOGGING_LOCAL_TIME_H_
