#include "check/expiry.h"

#include <gtest/gtest.h>

namespace wh::check {
namespace {

constexpr time_t kDay = 86400;
constexpr time_t kNow = 1'800'000'000;

TEST(ExpiryTest, JudgesByTheSmallerOfDaysAndShareOfTheLifetime) {
  const struct {
    const char* name;
    double lifetime_days;
    double left_days;
    ExpiryThresholds thresholds;
    ExpiryLevel want;
  } cases[] = {
      {"90-day, 21 left", 90, 21, {}, ExpiryLevel::kFine},
      {"90-day, 19.9 left", 90, 19.9, {}, ExpiryLevel::kWarning},
      {"90-day, 7 left", 90, 7, {}, ExpiryLevel::kWarning},
      {"90-day, 6.9 left", 90, 6.9, {}, ExpiryLevel::kCritical},
      {"365-day, 19 left", 365, 19, {}, ExpiryLevel::kWarning},
      // Under 90 days the share counts: for 60 days a warning under
      // 60*20/90 = 13.33 days.
      {"60-day, 19 left", 60, 19, {}, ExpiryLevel::kFine},
      {"60-day, 13.3 left", 60, 13.3, {}, ExpiryLevel::kWarning},
      // No jump where the lifetime crosses three times the warning
      // threshold: the threshold grows with the lifetime.
      {"59.9-day, 14 left", 59.9, 14, {}, ExpiryLevel::kFine},
      {"60.1-day, 14 left", 60.1, 14, {}, ExpiryLevel::kFine},
      {"59.9-day, 13.3 left", 59.9, 13.3, {}, ExpiryLevel::kWarning},
      {"60.1-day, 13.3 left", 60.1, 13.3, {}, ExpiryLevel::kWarning},
      {"89-day, 19.9 left", 89, 19.9, {}, ExpiryLevel::kFine},
      {"89-day, 19.7 left", 89, 19.7, {}, ExpiryLevel::kWarning},
      // 47 days: warning under 47*20/90 = 10.44 days, critical under 3.66.
      {"47-day, 19 left", 47, 19, {}, ExpiryLevel::kFine},
      {"47-day, 10.5 left", 47, 10.5, {}, ExpiryLevel::kFine},
      {"47-day, 10.4 left", 47, 10.4, {}, ExpiryLevel::kWarning},
      {"47-day, 3.7 left", 47, 3.7, {}, ExpiryLevel::kWarning},
      {"47-day, 3.6 left", 47, 3.6, {}, ExpiryLevel::kCritical},
      {"6-day, 1.4 left", 6, 1.4, {}, ExpiryLevel::kFine},
      {"6-day, 1.3 left", 6, 1.3, {}, ExpiryLevel::kWarning},
      {"6-day, 0.4 left", 6, 0.4, {}, ExpiryLevel::kCritical},
      {"thresholds 30/10, 90-day, 25 left",
       90,
       25,
       {30, 10},
       ExpiryLevel::kWarning},
      {"thresholds 30/10, 47-day, 12 left",
       47,
       12,
       {30, 10},
       ExpiryLevel::kWarning},  // share rule: under 15.67 days
      // The share of a lifetime over 90 days is more than the days: the
      // days count, and a new certificate is fine.
      {"thresholds 100/7, 250-day, 249 left",
       250,
       249,
       {100, 7},
       ExpiryLevel::kFine},
      {"thresholds 120/95, 250-day, 249 left",
       250,
       249,
       {120, 95},
       ExpiryLevel::kFine},
      {"thresholds 100/7, 250-day, 99 left",
       250,
       99,
       {100, 7},
       ExpiryLevel::kWarning},
      {"thresholds 120/95, 250-day, 94 left",
       250,
       94,
       {120, 95},
       ExpiryLevel::kCritical},
      // Near three times the warning threshold of 100 days.
      {"thresholds 100/7, 299-day, 100.5 left",
       299,
       100.5,
       {100, 7},
       ExpiryLevel::kFine},
      {"thresholds 100/7, 301-day, 100.5 left",
       301,
       100.5,
       {100, 7},
       ExpiryLevel::kFine},
  };
  for (const auto& c : cases) {
    const time_t not_after = kNow + static_cast<time_t>(c.left_days * kDay);
    const time_t not_before =
        not_after - static_cast<time_t>(c.lifetime_days * kDay);
    EXPECT_EQ(JudgeExpiry(not_before, not_after, kNow, c.thresholds), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace wh::check
