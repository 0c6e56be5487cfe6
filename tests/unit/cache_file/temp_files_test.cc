#include "cache_file/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/memory_file_system.h"

namespace wh::cache_file {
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

TEST(RemoveLeftoverTemporariesTest, RemovesUnlockedTemporariesOfTheTargetOnly) {
  const std::string uuid = "0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819";
  MemoryFileSystem fs;
  for (const std::string& name :
       {std::string("ssl.cache"), "ssl.cache" + uuid, "other" + uuid,
        std::string("ssl.cache0f8e2c1a-6b3d-3e57-9a21-c4d5e6f70819"),
        "ssl.cache" + uuid + "x"}) {
    fs.files["/c/" + name] = "x";
  }
  const std::string held = "/c/ssl.cache1a2b3c4d-0000-4000-8000-000000000000";
  fs.files[held] = "x";
  fs.locked.insert(held);  // a live writer's
  CaptureLog log;

  RemoveLeftoverTemporaries(fs, "/c/ssl.cache");

  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "removed leftover temporary file /c/ssl.cache" + uuid});
  EXPECT_EQ(fs.files.count("/c/ssl.cache" + uuid), 0u);
  EXPECT_EQ(fs.files.size(), 5u);
}

TEST(TemporaryNameTest, IsTheTargetWithANewUuid) {
  const std::string a = TemporaryName("/c/ssl.cache");
  const std::string b = TemporaryName("/c/ssl.cache");
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsTemporaryName(a.substr(3), "ssl.cache")) << a;
  EXPECT_FALSE(IsTemporaryName(a.substr(3), "ssl.cach")) << a;
}

}  // namespace
}  // namespace wh::cache_file
