#include "cache/time_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace wh {
namespace {

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(TimeTextTest, FormatsDateClockFractionAndZone) {
  struct Case {
    const char* name;
    const char* tz;  // POSIX zone strings, no zone database needed
    WallTime time;
    std::string want;
  };
  const Case cases[] = {
      {"whole second has no fraction",
       "UTC0",
       {0, 0},
       "1970-01-01 00:00:00 +0000 UTC"},
      {"trailing zeros dropped",
       "UTC0",
       {1700000000, 120000000},
       "2023-11-14 22:13:20.12 +0000 UTC"},
      {"all nine digits",
       "UTC0",
       {1700000000, 1},
       "2023-11-14 22:13:20.000000001 +0000 UTC"},
      {"zone east of UTC",
       "XYZ-1",
       {0, 500000000},
       "1970-01-01 01:00:00.5 +0100 XYZ"},
      {"zone with minutes west of UTC",
       "ABC+3:30",
       {0, 0},
       "1969-12-31 20:30:00 -0330 ABC"},
      {"zero time", "XYZ-1", WallTime::Zero(), "0001-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatWallTime(c.time), c.want) << c.name;
    EXPECT_EQ(fmt::format("at {}", TimeText{c.time}), "at " + c.want) << c.name;
  }
}

}  // namespace
}  // namespace wh
