/*
 * Turns rate-limit response headers into a map from category to deadline, and answers from it
 * whether an event is held back. Update parses the header entry by entry and records deadlines
 * through Limit; only when no entry was usable does a 429 fall back to the retry delay.
 * EventLimited reads the same map through Deadline.
 */
#include "reporting/rate_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace wh::reporting {
namespace {

constexpr double kDefaultSeconds = 60;
constexpr double kMaxSeconds = 24 * 60 * 60;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Non-negative decimal seconds ("60", "2.5"); nullopt for anything else.
std::optional<double> ParseSeconds(std::string_view text) {
  text = Trim(text);
  // The character check keeps out signs, exponents, "inf" and hex, which strtod would accept.
  if (text.empty() ||
      text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // "1.2.3" passes the check above, but strtod stops at the second dot and the end test rejects
  // it; a number too large for a double fails as infinite.
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

RateLimits::TimePoint After(RateLimits::TimePoint now, double seconds) {
  // Capping comes before the cast, so a huge value cannot overflow the integer; 2.5 becomes 3.
  seconds = std::min(std::ceil(seconds), kMaxSeconds);
  return now + std::chrono::seconds(static_cast<int64_t>(seconds));
}

}  // namespace

void RateLimits::Update(int status, std::string_view retry_after,
                        std::string_view rate_limits, TimePoint now) {
  bool applied = false;
  if (!Trim(rate_limits).empty()) {
    while (!rate_limits.empty()) {
      size_t comma = rate_limits.find(',');
      std::string_view entry = Trim(rate_limits.substr(0, comma));
      // npos + 1 would wrap to 0 and hand back the same text for ever, so the last entry is
      // handled apart.
      rate_limits = comma == std::string_view::npos
                        ? std::string_view()
                        : rate_limits.substr(comma + 1);
      size_t colon = entry.find(':');
      std::optional<double> seconds = ParseSeconds(entry.substr(0, colon));
      if (!seconds) continue;
      TimePoint deadline = After(now, *seconds);
      std::string_view categories = colon == std::string_view::npos
                                        ? std::string_view()
                                        : entry.substr(colon + 1);
      // From "60:error;default:org" this keeps "error;default".
      categories = Trim(categories.substr(0, categories.find(':')));
      applied = true;
      if (categories.empty()) {
        Limit("", deadline);
        continue;
      }
      while (!categories.empty()) {
        size_t semi = categories.find(';');
        std::string_view category = Trim(categories.substr(0, semi));
        if (!category.empty()) Limit(category, deadline);
        categories = semi == std::string_view::npos
                         ? std::string_view()
                         : categories.substr(semi + 1);
      }
    }
  }
  if (!applied && status == 429) {
    Limit("", After(now, ParseSeconds(retry_after).value_or(kDefaultSeconds)));
  }
}

bool RateLimits::EventLimited(TimePoint now) const {
  for (std::string_view category : {"", "error", "default"}) {
    if (Deadline(category) > now) return true;
  }
  return false;
}

RateLimits::TimePoint RateLimits::Deadline(std::string_view category) const {
  auto it = deadlines_.find(category);
  // An unknown category yields the clock's epoch, which EventLimited takes as no limit.
  return it == deadlines_.end() ? TimePoint() : it->second;
}

void RateLimits::Limit(std::string_view category, TimePoint deadline) {
  auto it = deadlines_.find(category);
  if (it == deadlines_.end()) {
    deadlines_.emplace(std::string(category), deadline);
  } else {
    // A "0:error" entry gives a deadline of now, so it cannot lift a longer limit already held.
    it->second = std::max(it->second, deadline);
  }
}

}  // namespace wh::reporting
