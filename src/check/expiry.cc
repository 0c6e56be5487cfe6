#include "check/expiry.h"

namespace wh::check {
namespace {

constexpr double kDay = 86400.0;

}  // namespace

ExpiryLevel JudgeExpiry(time_t not_before, time_t not_after, time_t now,
                        const ExpiryThresholds& thresholds) {
  const double left = static_cast<double>(not_after - now);
  const double lifetime = static_cast<double>(not_after - not_before);
  double warning = thresholds.warning_days * kDay;
  double critical = thresholds.critical_days * kDay;
  if (lifetime < 3 * warning) {
    // The same thresholds as shares of the lifetime: left / lifetime <
    // days / 90, kept in seconds to stay exact for whole numbers.
    warning = lifetime * thresholds.warning_days / kReferenceLifetimeDays;
    critical = lifetime * thresholds.critical_days / kReferenceLifetimeDays;
  }
  if (left < critical) return ExpiryLevel::kCritical;
  if (left < warning) return ExpiryLevel::kWarning;
  return ExpiryLevel::kFine;
}

}  // namespace wh::check
