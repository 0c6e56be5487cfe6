#include "check/expiry.h"

#include <algorithm>

namespace wh::check {
namespace {

constexpr double kDay = 86400.0;

}  // namespace

ExpiryLevel JudgeExpiry(time_t not_before, time_t not_after, time_t now,
                        const ExpiryThresholds& thresholds) {
  const double left = static_cast<double>(not_after - now);
  const double lifetime = static_cast<double>(not_after - not_before);
  // Each threshold in days, or as the same share of the lifetime as of a
  // 90-day certificate (left / lifetime < days / 90, kept in seconds to
  // stay exact for whole numbers), whichever is smaller.
  auto threshold = [lifetime](int days) {
    return std::min(days * kDay, lifetime * days / kReferenceLifetimeDays);
  };
  if (left < threshold(thresholds.critical_days)) return ExpiryLevel::kCritical;
  if (left < threshold(thresholds.warning_days)) return ExpiryLevel::kWarning;
  return ExpiryLevel::kFine;
}

}  // namespace wh::check
