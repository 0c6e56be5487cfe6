// When a certificate's end of validity is near enough to warn about.
//
// A certificate is judged by the days it has left against two thresholds
// (by default a warning at fewer than 20 days, critical at fewer than 7).
// A short-lived certificate would sit under those thresholds for a large
// part of its life (a 47-day certificate for 20 of its 47 days), so each
// threshold is also scaled to the lifetime as for a 90-day certificate
// (warning_days/90 of it, critical_days/90), and the smaller of the two
// counts. The share is the smaller for lifetimes under 90 days and the
// days for longer ones: the share only ever relaxes a threshold, and a
// threshold grows with the lifetime without a jump. With the defaults
// a 47-day certificate warns with under 10.4 days left and is critical
// under 3.7; a 90-day or longer one warns under 20 days and is critical
// under 7.
//
//   switch (JudgeExpiry(not_before, not_after, now, {20, 7})) { ... }
//
// Thread-safety: pure function.
#ifndef WARDENHALL_CHECK_EXPIRY_H_
#define WARDENHALL_CHECK_EXPIRY_H_

#include <ctime>

namespace wh::check {

struct ExpiryThresholds {
  int warning_days = 20;
  int critical_days = 7;
};

// The reference lifetime: a threshold of D days is the share D/90 of a
// shorter lifetime.
inline constexpr int kReferenceLifetimeDays = 90;

enum class ExpiryLevel { kFine, kWarning, kCritical };

// How close `now` is to not_after by the rule above. REQUIRES: not_before
// <= now < not_after (expired and not-yet-valid are told apart before).
ExpiryLevel JudgeExpiry(time_t not_before, time_t not_after, time_t now,
                        const ExpiryThresholds& thresholds);

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_EXPIRY_H_
