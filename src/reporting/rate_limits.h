// The server's rate limits, as the report client honours them.
//
// A response may limit categories of reports for a while:
//  - "X-Sentry-Rate-Limits" (on any status, even 200) is a comma-separated
//    list of "seconds:categories:scope:reason..."; categories are separated by
//    ';' and an empty list means every category. Scope, reason and any
//    further fields are ignored.
//  - Without a usable entry in that header, a 429 limits every category for
//    "Retry-After" seconds, or for 60 seconds when that header is missing or
//    is not a number (an HTTP date counts as not a number).
// Seconds may be fractional and are rounded up; a limit is capped at one
// day. For each category the later deadline wins.
//
// Error and message reports travel as "event" items, in the category
// "error"; such a report is held back by a limit on "error", on "default"
// or on every category.
//
// Times are monotonic (steady_clock) and passed in, so tests need no clock.
//
// Thread-safety: none; the client guards it with its own lock.
#ifndef WARDENHALL_REPORTING_RATE_LIMITS_H_
#define WARDENHALL_REPORTING_RATE_LIMITS_H_

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace wh::reporting {

class RateLimits {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Applies the limits of one response. `retry_after` and `rate_limits` are
  // the header values, empty when absent.
  void Update(int status, std::string_view retry_after,
              std::string_view rate_limits, TimePoint now);

  // Whether an event report (category "error") must be dropped at `now`.
  bool EventLimited(TimePoint now) const;

  // The deadline for `category` ("" = every category), if any was set.
  TimePoint Deadline(std::string_view category) const;

 private:
  void Limit(std::string_view category, TimePoint deadline);

  std::map<std::string, TimePoint, std::less<>> deadlines_;
};

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_RATE_LIMITS_H_
