/*
 * Builds the text left to right from one localtime_r result, returning early for the zero time and
 * for times it cannot convert.
 */
#include "cache/time_text.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace wh {

std::string FormatWallTime(WallTime time) {
  if (time.IsZero()) return "0001-01-01 00:00:00 +0000 UTC";
  time_t secs = static_cast<time_t>(time.sec);
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) {
    // Outside the calendar localtime can represent; still say what it was.
    return fmt::format("{}.{:09d}s since the epoch", time.sec, time.nsec);
  }
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
  if (time.nsec != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 becomes "005000000", then "005". A
    // nonzero digit is certain here.
    std::string fraction = fmt::format("{:09d}", time.nsec);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  long offset = local.tm_gmtoff;
  // The sign is taken before labs drops it, so -12600 seconds gives "-0330".
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  out += fmt::format(" {}{:02d}{:02d} {}", sign, offset / 3600,
                     (offset % 3600) / 60,
                     local.tm_zone != nullptr ? local.tm_zone : "");
  return out;
}

}  // namespace wh
