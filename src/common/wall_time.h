// Wall-clock times with nanoseconds, and the clock seam.
//
// File modification times and the panel's source times are WallTime values.
// WallTime::Zero() stands for "no time at all": it is {INT64_MIN, 0}, strictly
// earlier than any time a file can carry, so "newest of" starts from it and a
// source counts as changed only when its time is strictly after another.
//
// Clock is the seam for "now" and sleeping; SystemClock() is the real one and
// tests hand in a fake that they advance by hand.
//
// Thread-safety: WallTime is a value. SystemClock() is safe to use from any
// thread.
#ifndef WARDENHALL_COMMON_WALL_TIME_H_
#define WARDENHALL_COMMON_WALL_TIME_H_

#include <time.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

namespace wh {

struct WallTime {
  int64_t sec = 0;   // seconds since the Unix epoch
  int32_t nsec = 0;  // 0..999999999

  // The zero time: earlier than every real time.
  static constexpr WallTime Zero() {
    return WallTime{std::numeric_limits<int64_t>::min(), 0};
  }
  constexpr bool IsZero() const { return *this == Zero(); }

  // The current time of CLOCK_REALTIME.
  static WallTime Now();

  static constexpr WallTime FromTimespec(const timespec& ts) {
    return WallTime{static_cast<int64_t>(ts.tv_sec),
                    static_cast<int32_t>(ts.tv_nsec)};
  }
  // REQUIRES: !IsZero() (the zero time has no timespec form).
  timespec ToTimespec() const;

  // Ordered by seconds, then nanoseconds.
  friend constexpr auto operator<=>(const WallTime&, const WallTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual WallTime Now() = 0;
  // Returns after `duration` has passed; a negative or zero duration returns
  // at once.
  virtual void Sleep(std::chrono::nanoseconds duration) = 0;
};

// The host's clock (CLOCK_REALTIME, nanosleep). Lives for the whole process.
Clock& SystemClock();

}  // namespace wh

#endif  // WARDENHALL_COMMON_WALL_TIME_H_
