#include "common/wall_time.h"

#include <cerrno>

namespace wh {

WallTime WallTime::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromTimespec(ts);
}

timespec WallTime::ToTimespec() const {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = nsec;
  return ts;
}

namespace {

class SystemClockImpl final : public Clock {
 public:
  WallTime Now() override { return WallTime::Now(); }

  void Sleep(std::chrono::nanoseconds duration) override {
    if (duration.count() <= 0) return;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec left{};
    left.tv_sec = static_cast<time_t>(secs.count());
    left.tv_nsec = static_cast<long>((duration - secs).count());
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Clock& SystemClock() {
  static SystemClockImpl* clock = new SystemClockImpl();
  return *clock;
}

}  // namespace wh
