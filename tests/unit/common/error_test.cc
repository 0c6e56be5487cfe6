#include "common/error.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "common/result.h"

namespace wh {
namespace {

TEST(ErrorTest, FromErrnoMapsKindAndFormatsMessage) {
  struct Case {
    int errnum;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ErrorKind::kNotFound},   {ENOTDIR, ErrorKind::kNotDirectory},
      {EACCES, ErrorKind::kPermission}, {EPERM, ErrorKind::kPermission},
      {ENOSPC, ErrorKind::kIo},
  };
  for (const Case& c : cases) {
    Error e = Error::FromErrno("open /x", c.errnum);
    EXPECT_EQ(e.kind(), c.kind) << c.errnum;
    EXPECT_EQ(e.message(), std::string("open /x: ") + std::strerror(c.errnum));
  }
}

TEST(ErrorTest, WrapKeepsKindAndPrefixesMessage) {
  Error e = Error::NotFound("stat /a: gone").Wrap("failed to load");
  EXPECT_TRUE(e.IsNotFound());
  EXPECT_EQ(e.message(), "failed to load: stat /a: gone");
}

Result<int> Half(int n) {
  if (n % 2 != 0) return Error::Invalid("odd");
  return n / 2;
}

TEST(ResultTest, CarriesValueOrError) {
  Result<int> ok = Half(4);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 2);
  Result<int> bad = Half(3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "odd");
  EXPECT_EQ(bad.value_or(7), 7);

  Status fine;
  EXPECT_TRUE(fine);
  Status failed = Error::Io("disk full");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::kIo);
}

}  // namespace
}  // namespace wh
