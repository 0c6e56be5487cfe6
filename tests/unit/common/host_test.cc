// The small host seams: user database, UUIDs, wall time and clock.
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/user_db.h"
#include "common/uuid.h"
#include "common/wall_time.h"

namespace wh {
namespace {

// The root checks rely on the host's account database naming root with ids 0 and home /root. Ids
// are held as text, so they are compared with strings.
TEST(UserDbTest, LooksUpAccounts) {
  Result<UserEntry> root = HostUserDb().Lookup("root");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->uid, "0");
  EXPECT_EQ(root->gid, "0");
  EXPECT_EQ(root->home, "/root");

  Result<UserEntry> current = HostUserDb().Current();
  ASSERT_TRUE(current) << current.error().message();
  // getuid gives the real user id of the process, not the effective one, and becomes text for the
  // comparison.
  EXPECT_EQ(current->uid, std::to_string(getuid()));

  Result<UserEntry> missing = HostUserDb().Lookup("no-such-user-wh");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "user: unknown user no-such-user-wh");
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(UuidTest, IsRandomVersion4InLowerCaseText) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewUuidV4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t pos = 0; pos < id.size(); ++pos) {
      // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12 hex digits.
      bool dash = pos == 8 || pos == 13 || pos == 18 || pos == 23;
      if (dash) {
        EXPECT_EQ(id[pos], '-') << id;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(id[pos]),
                  std::string::npos)
            << id;
      }
    }
    // The third group starts with the version digit. The fourth starts with the variant, whose top
    // two bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(WallTimeTest, ZeroIsBeforeEveryTime) {
  WallTime zero = WallTime::Zero();
  EXPECT_TRUE(zero.IsZero());
  EXPECT_FALSE((WallTime{0, 0}).IsZero());
  // The negative value lies before 1970, so Zero must sort below it too and cannot simply be
  // second 0.
  for (WallTime t :
       {WallTime{0, 0}, WallTime{-2000000000, 0}, WallTime{1700000000, 1}}) {
    EXPECT_LT(zero, t) << t.sec;
  }
  EXPECT_LT((WallTime{5, 1}), (WallTime{5, 2}));
  EXPECT_LT((WallTime{5, 999999999}), (WallTime{6, 0}));
  EXPECT_EQ((WallTime{5, 7}), (WallTime{5, 7}));

  WallTime t{1700000000, 123456789};
  EXPECT_EQ(WallTime::FromTimespec(t.ToTimespec()), t);
}

TEST(WallTimeTest, SystemClockSleepsAtLeastTheDuration) {
  WallTime before = SystemClock().Now();
  SystemClock().Sleep(std::chrono::milliseconds(20));
  WallTime after = SystemClock().Now();
  // The nanosecond part may be negative: from 5 s 990000000 to 6 s 10000000 is 1000000000 -
  // 980000000 = 20000000.
  int64_t elapsed_ns =
      (after.sec - before.sec) * 1000000000 + (after.nsec - before.nsec);
  EXPECT_GE(elapsed_ns, 20000000);
}

}  // namespace
}  // namespace wh
