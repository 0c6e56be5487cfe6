// The text form of a WallTime in log lines:
//
//   2024-03-01 14:05:09.123456789 +0100 CET
//
// the local date and clock time, up to nine fraction digits with trailing
// zeros dropped (no fraction, and no dot, for a whole second), the zone
// offset and the zone name. The zero time, which is no time at all, reads
// "0001-01-01 00:00:00 +0000 UTC".
//
// TimeText defers the formatting to {fmt}, so a Debug line that is not
// written costs nothing:  log::Debugf("got mtime {}", TimeText{t});
//
// Thread-safety: pure functions (localtime_r).
#ifndef WARDENHALL_CACHE_TIME_TEXT_H_
#define WARDENHALL_CACHE_TIME_TEXT_H_

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/wall_time.h"

namespace wh {

std::string FormatWallTime(WallTime time);

struct TimeText {
  WallTime time;
};

}  // namespace wh

template <>
struct fmt::formatter<wh::TimeText> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const wh::TimeText& t, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(wh::FormatWallTime(t.time),
                                                    ctx);
  }
};

#endif  // WARDENHALL_CACHE_TIME_TEXT_H_
