#include "check/expiry.h"

#include <gtest/gtest.h>

namespace wh::check {
namespace {

constexpr time_t kDay = 86400;
constexpr time_t kNow = 1'800'000'000;

TEST(ExpiryTest, JudgesByDaysOrByShareOfAShortLifetime) {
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
      // Lifetime 60 days is three times the warning threshold: by days.
      {"60-day, 19 left", 60, 19, {}, ExpiryLevel::kWarning},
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
