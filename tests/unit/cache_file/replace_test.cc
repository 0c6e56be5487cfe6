#include "cache_file/replace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cache_file/temp_files.h"
#include "support/fake_clock.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace wh::cache_file {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wh::testing::FakeClock;
using wh::testing::ListDirNames;
using wh::testing::MemoryFileSystem;
using wh::testing::ReadFileText;
using wh::testing::TempDir;

constexpr char kTarget[] = "/c/ssl.cache";

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_.files[kTarget] = "old\n";
    fs_.mtimes[kTarget] = WallTime{1, 0};
  }

  Status Run(const std::string& content = "new\n") {
    return Replace(fs_, kTarget, options_,
                   [&](WritableFile& file) { return file.Append(content); });
  }
  // Every step asked for: mode, owner and times.
  void AskForEverything() {
    options_.set_mode = true;
    options_.owner = ReplaceOptions::Owner{4321, 4322};
    options_.times = ReplaceOptions::Times{&clock_, WallTime{1700000000, 9}};
  }

  MemoryFileSystem fs_;
  FakeClock clock_;
  ReplaceOptions options_;
};

TEST_F(ReplaceTest, WritesATemporaryNextToTheTargetAndRenamesIt) {
  AskForEverything();

  ASSERT_TRUE(Run().has_value());

  const std::string tmp = fs_.created;
  EXPECT_TRUE(IsTemporaryName(tmp.substr(3), "ssl.cache")) << tmp;
  EXPECT_EQ(tmp.substr(0, 3), "/c/");
  EXPECT_THAT(fs_.calls,
              ElementsAre("create " + tmp, "write " + tmp, "sync " + tmp,
                          "fchmod " + tmp, "fchown " + tmp, "futimens " + tmp,
                          "close " + tmp, "rename " + tmp + " " + kTarget,
                          "syncdir /c"));
  EXPECT_EQ(fs_.files,
            (std::map<std::string, std::string>{{kTarget, "new\n"}}));
  EXPECT_EQ(fs_.modes[kTarget], 0600u);
  EXPECT_EQ(fs_.owners[kTarget], (std::pair<uid_t, gid_t>{4321, 4322}));
  EXPECT_EQ(fs_.atimes[kTarget], clock_.now);
  EXPECT_EQ(fs_.mtimes[kTarget], (WallTime{1700000000, 9}));
  EXPECT_THAT(fs_.locked, IsEmpty());
}

TEST_F(ReplaceTest, StepsNotAskedForAreLeftOut) {
  options_.mode = 0640;

  ASSERT_TRUE(Run().has_value());

  const std::string tmp = fs_.created;
  EXPECT_THAT(fs_.calls,
              ElementsAre("create " + tmp, "write " + tmp, "sync " + tmp,
                          "close " + tmp, "rename " + tmp + " " + kTarget,
                          "syncdir /c"));
  EXPECT_EQ(fs_.modes[kTarget], 0640u);  // the mode of creation
  EXPECT_EQ(fs_.owners.count(kTarget), 0u);
  EXPECT_EQ(fs_.mtimes.count(kTarget), 0u);  // the time of writing
  EXPECT_EQ(clock_.now_calls, 0);
}

// Every failure before the rename, the rename's own included, leaves the
// old file and no temporary file (it may hold private keys); the error is
// the step's, as the caller words it.
TEST_F(ReplaceTest, FailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    const char* op;  // the failing call, a MemoryFileSystem fault
    int errnum;
    ReplaceStep step;
    std::string want;  // "TMP" stands for the temporary path
  } cases[] = {
      {"create", ENOENT, ReplaceStep::kCreate,
       "open TMP: No such file or directory"},
      {"write", ENOSPC, ReplaceStep::kWrite,
       "write TMP: No space left on device"},
      {"sync", EIO, ReplaceStep::kSync, "sync TMP: Input/output error"},
      {"fchmod", EPERM, ReplaceStep::kChmod,
       "chmod TMP: Operation not permitted"},
      {"fchown", EPERM, ReplaceStep::kChown,
       "chown TMP: Operation not permitted"},
      {"futimens", EPERM, ReplaceStep::kSetTimes,
       "chtimes TMP: Operation not permitted"},
      {"close", EIO, ReplaceStep::kClose, "close TMP: Input/output error"},
      {"rename", EXDEV, ReplaceStep::kRename,
       "rename TMP /c/ssl.cache: Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    fs_ = MemoryFileSystem();
    SetUp();
    AskForEverything();
    fs_.faults[c.op] = {c.errnum};
    std::vector<ReplaceStep> described;
    options_.describe = [&](ReplaceStep step, const std::string& tmp,
                            const Error& error) {
      described.push_back(step);
      return error.Wrap("step of " + tmp);
    };

    Status st = Run();

    ASSERT_FALSE(st.has_value()) << c.op;
    const std::string tmp = fs_.created;
    std::string want = "step of TMP: " + c.want;
    for (size_t at; (at = want.find("TMP")) != std::string::npos;) {
      want.replace(at, 3, tmp);
    }
    EXPECT_EQ(st.error().message(), want) << c.op;
    EXPECT_THAT(described, ElementsAre(c.step)) << c.op;
    EXPECT_EQ(fs_.files,
              (std::map<std::string, std::string>{{kTarget, "old\n"}}))
        << c.op;
    EXPECT_EQ(fs_.mtimes[kTarget], (WallTime{1, 0})) << c.op;
    EXPECT_THAT(fs_.locked, IsEmpty()) << c.op;
  }
}

TEST_F(ReplaceTest, ContentWriterErrorIsTheWriteStepsError) {
  Status st = Replace(fs_, kTarget, options_, [](WritableFile& file) {
    (void)file.Append("half");
    return Status(Error::Io("store failed"));
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "store failed");
  EXPECT_EQ(fs_.files,
            (std::map<std::string, std::string>{{kTarget, "old\n"}}));
}

TEST_F(ReplaceTest, FailedRemovalOfTheTemporaryGoesToTheCallerOrIsDropped) {
  for (bool report : {false, true}) {
    fs_ = MemoryFileSystem();
    SetUp();
    fs_.faults["rename"] = {EXDEV};
    fs_.faults["remove"] = {EACCES};
    std::vector<std::string> reported;
    options_.on_discard_error = nullptr;
    if (report) {
      options_.on_discard_error = [&](const Error& error) {
        reported.push_back(error.message());
      };
    }

    Status st = Run();

    ASSERT_FALSE(st.has_value());
    const std::string tmp = fs_.created;
    EXPECT_EQ(st.error().message(),
              "rename " + tmp + " /c/ssl.cache: Invalid cross-device link");
    if (report) {
      EXPECT_THAT(reported,
                  ElementsAre("remove " + tmp + ": Permission denied"));
    }
    EXPECT_EQ(fs_.files[tmp], "new\n") << "left behind";
  }
}

// The rename has happened: the new file stays, and the error says it may
// not survive a crash.
TEST_F(ReplaceTest, DirectorySyncFailureComesAfterTheRename) {
  fs_.faults["syncdir"] = {EIO};

  Status st = Run();

  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "sync /c: Input/output error");
  EXPECT_EQ(fs_.files,
            (std::map<std::string, std::string>{{kTarget, "new\n"}}));
}

TEST_F(ReplaceTest, MissingDirectoryFailsAtCreate) {
  Status st = Replace(fs_, "/none/x.dat", options_,
                      [](WritableFile&) { return OkStatus(); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "open " + fs_.created + ": No such file or directory");
  EXPECT_THAT(fs_.calls, ElementsAre("create " + fs_.created));
}

// On the disk, the temporary file's lock is held until the rename: a
// clean-up running meanwhile leaves it alone.
TEST(ReplaceOnDiskTest, TemporaryIsLockedWhileWritten) {
  TempDir dir;
  const std::string target = dir.Write("x.dat", "old\n");
  FileSystem& fs = HostFileSystem();
  std::vector<std::string> seen;
  Status st = Replace(fs, target, ReplaceOptions(), [&](WritableFile& file) {
    RemoveLeftoverTemporaries(fs, target);
    seen = ListDirNames(dir.path());
    return file.Append("new\n");
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(ReadFileText(target), "new\n");
  EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("x.dat"));
}

}  // namespace
}  // namespace wh::cache_file
