#include "cli/save_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace wh::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using wh::testing::CaptureLog;
using wh::testing::ListDirNames;
using wh::testing::MemoryFileSystem;
using wh::testing::ReadFileText;
using wh::testing::TempDir;

// Writes its pieces in order, then fails if told to.
class PieceSaver : public Saver {
 public:
  std::vector<std::string> pieces;
  bool fail = false;

  Status Save(cache_file::Output& out) const override {
    for (const std::string& piece : pieces) {
      if (Status st = out.Write(piece); !st) return st;
    }
    if (fail) return Error::Io("store failed");
    return OkStatus();
  }
};

// On the disk: the whole content, through the 64 KiB buffer, with mode
// 0600 whatever the umask lets through, and nothing left beside it.
TEST(SaveContentTest, ReplacesTheTargetWholeOnDisk) {
  TempDir dir;
  const std::string target = dir.Write("x.dat", "old\n");
  PieceSaver saver;
  // Small pieces that fill the buffer, then one larger than the buffer.
  for (int i = 0; i < 10000; ++i) saver.pieces.push_back("line of text\n");
  saver.pieces.push_back(
      std::string(cache_file::BufferedWriter::kBufferBytes + 7, 'z'));
  saver.pieces.push_back("end\n");
  std::string want;
  for (const std::string& piece : saver.pieces) want += piece;

  umask(022);
  Status st = SaveContent(HostFileSystem(), saver, target, getuid(), getgid());

  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(ReadFileText(target), want);
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("x.dat"));
}

TEST(SaveContentTest, MissingDirectoryFailsWithTheCreateError) {
  TempDir dir;
  PieceSaver saver;
  std::string target = dir.Path("missing/x.dat");
  Status st = SaveContent(HostFileSystem(), saver, target, getuid(), getgid());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              MatchesRegex("open .*/missing/x\\.dat[-0-9a-f]{36}: No such file "
                           "or directory"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
}

class SaveContentMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.files[kTarget] = "old\n"; }

  Status Save(const Saver& saver) {
    return SaveContent(fs_, saver, kTarget, 1001, 1002);
  }

  static constexpr char kTarget[] = "/etc/x.dat";
  MemoryFileSystem fs_;
};

// The command gives the file its owner, and leaves the mode of creation and
// the times of writing.
TEST_F(SaveContentMemoryTest, GivesTheOwnerOnly) {
  PieceSaver saver;
  saver.pieces = {"a\n", "b\n"};

  ASSERT_TRUE(Save(saver).has_value());

  EXPECT_EQ(fs_.files[kTarget], "a\nb\n");
  EXPECT_EQ(fs_.owners[kTarget], (std::pair<uid_t, gid_t>{1001, 1002}));
  EXPECT_EQ(fs_.modes[kTarget], 0600u);
  const std::string tmp = fs_.created;
  EXPECT_THAT(fs_.calls,
              ElementsAre("create " + tmp, "write " + tmp, "sync " + tmp,
                          "fchown " + tmp, "close " + tmp,
                          "rename " + tmp + " " + kTarget, "syncdir /etc"));
}

// The command reports its store's failure, a write failure of its buffer
// and a failed step of the replacement (here the owner, which only the
// command's options ask for) as they are; the caller adds "failed to save
// ...". Every step's fault, and what is left on the disk, is tested with
// the replacement (cache_file/replace.h).
TEST_F(SaveContentMemoryTest, ReportsItsErrorsUnchanged) {
  struct Case {
    const char* op;  // the failing call, a MemoryFileSystem fault
    int errnum;
    bool store_fails;
    std::string want;  // "TMP" stands for the temporary path
  } cases[] = {
      {"", 0, true, "store failed"},
      {"write", ENOSPC, false, "write TMP: No space left on device"},
      {"fchown", EPERM, false, "chown TMP: Operation not permitted"},
  };
  for (const Case& c : cases) {
    fs_ = MemoryFileSystem();
    SetUp();
    if (*c.op != '\0') fs_.faults[c.op] = {c.errnum};
    PieceSaver saver;
    saver.pieces = {"new\n"};
    saver.fail = c.store_fails;

    Status st = Save(saver);

    ASSERT_FALSE(st.has_value()) << c.op;
    std::string want = c.want;
    if (size_t at = want.find("TMP"); at != std::string::npos) {
      want.replace(at, 3, fs_.created);
    }
    EXPECT_EQ(st.error().message(), want) << c.op;
  }
}

// The command reports the failure that led to the removal, and nothing of
// a removal that failed too.
TEST_F(SaveContentMemoryTest, FailedRemovalOfTheTemporaryIsNotReported) {
  fs_.faults["rename"] = {EXDEV};
  fs_.faults["remove"] = {EACCES};
  CaptureLog log;
  PieceSaver saver;

  Status st = Save(saver);

  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "rename " + fs_.created + " /etc/x.dat: Invalid cross-device link");
  EXPECT_THAT(log.lines, IsEmpty());
}

}  // namespace
}  // namespace wh::cli
