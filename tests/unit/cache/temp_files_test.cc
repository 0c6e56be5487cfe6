#include "cache/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/memory_file_system.h"

namespace wh {
namespace {

using wh::testing::CaptureLog;
using wh::testing::MemoryFileSystem;

TEST(RemoveLeftoverTemporariesTest, ListingErrorIsSilentOnlyWithoutADirectory) {
  const std::string cant_list =
      "can't list leftover temporary files: open /c: ";
  struct Case {
    int errnum;
    std::vector<std::string> lines;
  } cases[] = {
      // No directory there, missing or a regular file: nothing to remove,
      // and the writer of the target reports it.
      {ENOENT, {}},
      {ENOTDIR, {}},
      {EACCES, {cant_list + std::strerror(EACCES)}},
      {EIO, {cant_list + std::strerror(EIO)}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.failures.emplace("/c", Error::FromErrno("open /c", c.errnum));
    CaptureLog log;
    RemoveLeftoverTemporaries(fs, "/c/ssl.cache");
    EXPECT_EQ(log.lines, c.lines) << std::strerror(c.errnum);
  }
}

}  // namespace
}  // namespace wh
