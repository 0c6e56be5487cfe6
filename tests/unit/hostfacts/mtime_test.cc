#include "hostfacts/mtime.h"

#include <gtest/gtest.h>

#include "support/memory_file_system.h"

namespace wh {
namespace {

TEST(MtimeTest, MaxModifiedTakesStrictlyNewestAndSkipsMissingPaths) {
  testing::MemoryFileSystem fs;
  fs.files = {{"/a", ""}, {"/b", ""}, {"/c", ""}};
  fs.mtimes = {{"/a", WallTime{100, 5}},
               {"/b", WallTime{100, 6}},
               {"/c", WallTime{99, 999999999}}};
  struct Case {
    std::vector<std::string> paths;
    WallTime want;
  } cases[] = {
      {{}, WallTime::Zero()},
      {{"/missing", "/gone"}, WallTime::Zero()},
      {{"/a", "/missing", "/c"}, WallTime{100, 5}},
      {{"/c", "/b", "/a"}, WallTime{100, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaxModified(fs, c.paths), c.want)
        << ::testing::PrintToString(c.paths);
  }
  EXPECT_EQ(GetMTime(fs, "/b").value(), (WallTime{100, 6}));
  EXPECT_EQ(GetMTime(fs, "/missing").error().message(),
            "stat /missing: No such file or directory");
}

}  // namespace
}  // namespace wh
