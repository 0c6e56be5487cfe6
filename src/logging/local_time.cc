/*
 * Converts through whole seconds with localtime_r, which fills a buffer of the call's own.
 */
#include "logging/local_time.h"

namespace wh::log {

std::tm LocalTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm out{};
  localtime_r(&seconds, &out);
  return out;
}

}  // namespace wh::log
