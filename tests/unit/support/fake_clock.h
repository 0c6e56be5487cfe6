// A clock for unit tests that stands still: Now() gives `now`, which a test
// sets or moves on by hand, and Sleep returns at once unless `on_sleep` is
// set, in which case Sleep hands it the pause.
//
//   FakeClock clock;                     // now is {1700000100, 5}
//   clock.now = WallTime{1700000200, 0};
//   clock.on_sleep = [&](std::chrono::nanoseconds pause) { ... };
//
// Thread-safety: Now and Sleep may be called from any thread (`now_calls`
// counts atomically). Change `now` and `on_sleep` only while no other
// thread uses the clock.
#ifndef WARDENHALL_TESTS_SUPPORT_FAKE_CLOCK_H_
#define WARDENHALL_TESTS_SUPPORT_FAKE_CLOCK_H_

#include <atomic>
#include <chrono>
#include <functional>

#include "common/wall_time.h"

namespace wh::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime now = WallTime{1700000100, 5}) : now(now) {}

  WallTime Now() override {
    ++now_calls;
    return now;
  }
  void Sleep(std::chrono::nanoseconds pause) override {
    if (on_sleep) on_sleep(pause);
  }

  WallTime now;
  std::atomic<int> now_calls = 0;  // calls of Now so far
  std::function<void(std::chrono::nanoseconds)> on_sleep;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_FAKE_CLOCK_H_
