#include "reporting/loaded_modules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "reporting/crash_record.h"

namespace wh::reporting {
namespace {

TEST(SnapshotModulesTest, ListsTheExecutableFirstWithItsBuildId) {
  std::vector<CrashModule> modules(kMaxCrashModules);
  size_t count = SnapshotModules(modules.data(), modules.size());
  ASSERT_GT(count, 1u);
  char exe[kMaxCrashPathBytes + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, kMaxCrashPathBytes), 0);
  EXPECT_STREQ(modules[0].path, exe);
  EXPECT_EQ(std::strlen(modules[0].build_id), 40u) << "a SHA-1 build id";
  const auto here = reinterpret_cast<uintptr_t>(&SnapshotModules);
  EXPECT_LE(modules[0].bias, here);
  EXPECT_LT(here - modules[0].bias, modules[0].size);
}

}  // namespace
}  // namespace wh::reporting
