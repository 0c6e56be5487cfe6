#include "reporting/rate_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace wh::reporting {
namespace {

using std::chrono::seconds;
using TimePoint = RateLimits::TimePoint;

const TimePoint kNow = TimePoint() + std::chrono::hours(1000);

TEST(RateLimitsTest, ReadsLimitsFromTheAnswer) {
  struct Case {
    const char* name;
    int status;
    const char* retry_after;
    const char* rate_limits;
    // Category -> seconds from now; categories not listed have no limit.
    std::map<std::string, int> deadlines;
  } cases[] = {
      {"header wins over Retry-After",
       429,
       "2700",
       "60:transaction:key, 2700:default;error;security:organization",
       {{"transaction", 60},
        {"default", 2700},
        {"error", 2700},
        {"security", 2700}}},
      {"Retry-After limits every category", 429, "5", "", {{"", 5}}},
      {"bare 429 means a minute", 429, "", "", {{"", 60}}},
      {"a date in Retry-After means a minute",
       429,
       "Wed, 21 Oct 2015 07:28:00 GMT",
       "",
       {{"", 60}}},
      {"header on a 200, empty category list", 200, "", "10::key", {{"", 10}}},
      {"fractions round up, spaces ignored",
       200,
       "",
       " 2.1 : error ; default ",
       {{"error", 3}, {"default", 3}}},
      {"capped at one day", 200, "", "999999999:error", {{"error", 86400}}},
      {"unusable header on a 429 falls back",
       429,
       "7",
       "soon:error",
       {{"", 7}}},
      {"500 with Retry-After is no limit", 500, "30", "", {}},
      {"413 is no limit", 413, "", "", {}},
  };
  for (const Case& c : cases) {
    RateLimits limits;
    limits.Update(c.status, c.retry_after, c.rate_limits, kNow);
    for (const char* category :
         {"", "error", "default", "transaction", "security"}) {
      auto it = c.deadlines.find(category);
      TimePoint want =
          it == c.deadlines.end() ? TimePoint() : kNow + seconds(it->second);
      EXPECT_EQ(limits.Deadline(category), want)
          << c.name << ", category \"" << category << "\"";
    }
  }
}

TEST(RateLimitsTest, EventsAreHeldByErrorDefaultAndAllCategoryLimits) {
  struct Case {
    const char* rate_limits;
    bool limited;
  } cases[] = {
      {"60:error", true},    {"60:default", true},
      {"60:", true},         {"60:transaction;session", false},
      {"60:unknown", false},
  };
  for (const Case& c : cases) {
    RateLimits limits;
    limits.Update(200, "", c.rate_limits, kNow);
    EXPECT_EQ(limits.EventLimited(kNow), c.limited) << c.rate_limits;
    EXPECT_EQ(limits.EventLimited(kNow + seconds(59)), c.limited)
        << c.rate_limits;
    EXPECT_FALSE(limits.EventLimited(kNow + seconds(60))) << c.rate_limits;
  }
}

TEST(RateLimitsTest, KeepsTheLaterDeadline) {
  RateLimits limits;
  limits.Update(429, "", "100:error", kNow);
  limits.Update(429, "", "10:error", kNow + seconds(1));
  EXPECT_EQ(limits.Deadline("error"), kNow + seconds(100));
  limits.Update(429, "", "100:error", kNow + seconds(50));
  EXPECT_EQ(limits.Deadline("error"), kNow + seconds(150));
}

}  // namespace
}  // namespace wh::reporting
