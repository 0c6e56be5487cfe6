#include "common/base_name.h"

#include <gtest/gtest.h>

namespace wh {
namespace {

TEST(BaseNameTest, TakesLastPathElement) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"wardenhall-ssl-cache", "wardenhall-ssl-cache"},
      {"/usr/local/bin/wardenhall-ssl-cache", "wardenhall-ssl-cache"},
      {"./bin/x", "x"},
      {"dir/name//", "name"},
      {"///", "/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.want) << "path " << c.path;
  }
}

}  // namespace
}  // namespace wh
