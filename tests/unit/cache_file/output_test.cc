#include "cache_file/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/memory_file_system.h"

namespace wh::cache_file {
namespace {

using wh::testing::MemoryFileSystem;

// The sizes of the writes that reached the file.
class BufferedWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.dirs.insert("/d");
    Result<std::unique_ptr<WritableFile>> file =
        fs_.CreateExclusive("/d/f", 0600);
    ASSERT_TRUE(file.has_value());
    file_ = std::move(*file);
  }
  size_t Writes() const {
    size_t n = 0;
    for (const std::string& call : fs_.calls) n += call == "write /d/f";
    return n;
  }

  MemoryFileSystem fs_;
  std::unique_ptr<WritableFile> file_;
};

constexpr size_t kBlock = BufferedWriter::kBufferBytes;

TEST_F(BufferedWriterTest, SmallWritesGoOutInWholeBlocks) {
  BufferedWriter out(*file_);
  const std::string line = "line of text\n";
  std::string want;
  for (size_t i = 0; i < 2 * kBlock / line.size() + 1; ++i) {
    ASSERT_TRUE(out.Write(line).has_value());
    want += line;
  }
  EXPECT_EQ(Writes(), 2u);  // two full blocks so far
  EXPECT_EQ(fs_.files["/d/f"], want.substr(0, 2 * kBlock));
  ASSERT_TRUE(out.Flush().has_value());
  EXPECT_EQ(Writes(), 3u);
  EXPECT_EQ(fs_.files["/d/f"], want);
}

TEST_F(BufferedWriterTest, LargeWriteGoesDirectlyOnceTheBufferIsEmpty) {
  BufferedWriter out(*file_);
  const std::string big(kBlock + 7, 'z');
  ASSERT_TRUE(out.Write("a").has_value());
  ASSERT_TRUE(out.Write(big).has_value());  // fills the buffer first
  EXPECT_EQ(Writes(), 1u);
  ASSERT_TRUE(out.Flush().has_value());
  ASSERT_TRUE(out.Write(big).has_value());  // empty buffer: one write
  EXPECT_EQ(Writes(), 3u);
  ASSERT_TRUE(out.Flush().has_value());
  EXPECT_EQ(Writes(), 3u);
  EXPECT_EQ(fs_.files["/d/f"], "a" + big + big);
}

TEST_F(BufferedWriterTest, FirstErrorIsReturnedByEveryLaterCall) {
  fs_.faults["write"] = {ENOSPC};
  BufferedWriter out(*file_);
  ASSERT_TRUE(out.Write("held").has_value());
  Status flushed = out.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "write /d/f: No space left on device");
  EXPECT_EQ(out.Write("more").error(), flushed.error());
  EXPECT_EQ(out.Flush().error(), flushed.error());
  EXPECT_EQ(Writes(), 1u);
}

}  // namespace
}  // namespace wh::cache_file
