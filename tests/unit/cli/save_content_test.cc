#include "cli/save_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/faulty_file_system.h"
#include "common/temp_dir.h"

namespace wh::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using wh::testing::FaultyFileSystem;

// Writes its pieces in order, then fails if told to.
class PieceSaver : public Saver {
 public:
  std::vector<std::string> pieces;
  bool fail = false;

  Status Save(Output& out) const override {
    for (const std::string& piece : pieces) {
      if (Status st = out.Write(piece); !st) return st;
    }
    if (fail) return Error::Io("store failed");
    return OkStatus();
  }
};

class SaveContentTest : public ::testing::Test {
 protected:
  void SetUp() override { target_ = dir_.Write("x.dat", "old\n"); }

  Status Save(const Saver& saver) {
    return SaveContent(fs_, saver, target_, getuid(), getgid());
  }

  TempDir dir_;
  FaultyFileSystem fs_{HostFileSystem()};
  std::string target_;
};

TEST_F(SaveContentTest, ReplacesTheTargetWholeThroughAnOwnedTemporary) {
  PieceSaver saver;
  // Small pieces that fill the buffer, then one larger than the buffer.
  for (int i = 0; i < 10000; ++i) saver.pieces.push_back("line of text\n");
  saver.pieces.push_back(std::string(BufferedWriter::kBufferBytes + 7, 'z'));
  saver.pieces.push_back("end\n");
  std::string want;
  for (const std::string& piece : saver.pieces) want += piece;

  umask(022);
  ASSERT_TRUE(Save(saver).has_value());

  EXPECT_EQ(ReadFileText(target_), want);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(ListDirNames(dir_.path()), ElementsAre("x.dat"));
  const std::string tmp = fs_.created;
  EXPECT_THAT(tmp, MatchesRegex(".*/x\\.dat[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  std::vector<std::string> changes;
  for (const std::string& call : fs_.calls) {
    if (call.rfind("write ", 0) != 0) changes.push_back(call);
  }
  EXPECT_THAT(changes, ElementsAre("create " + tmp, "fchown " + tmp,
                                   "sync " + tmp, "close " + tmp,
                                   "rename " + tmp + " " + target_,
                                   "syncdir " + dir_.path()));
}

TEST_F(SaveContentTest, EveryFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* name;
    FaultyFileSystem::Faults faults;
    bool store_fails;
    const char* error;  // regular expression
  } cases[] = {
      {"owner", {.chown = true}, false, "chown .*: Operation not permitted"},
      {"store", {}, true, "store failed"},
      {"write", {.append_at = 0}, false, "write .*: No space left on device"},
      {"sync", {.sync = true}, false, "sync .*: Input/output error"},
      {"close", {.close = true}, false, "close .*: Input/output error"},
      {"rename", {.rename = true}, false,
       "rename .* .*/x\\.dat: Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    fs_.faults = c.faults;
    PieceSaver saver;
    saver.pieces = {"new\n"};
    saver.fail = c.store_fails;
    Status st = Save(saver);
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_THAT(st.error().message(), MatchesRegex(c.error)) << c.name;
    EXPECT_EQ(ReadFileText(target_), "old\n") << c.name;
    EXPECT_THAT(ListDirNames(dir_.path()), ElementsAre("x.dat")) << c.name;
  }
}

TEST_F(SaveContentTest, MissingDirectoryFailsWithTheCreateError) {
  PieceSaver saver;
  std::string target = dir_.Path("missing/x.dat");
  Status st = SaveContent(fs_, saver, target, getuid(), getgid());
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              MatchesRegex("open .*/missing/x\\.dat[-0-9a-f]{36}: No such file "
                           "or directory"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("missing")));
}

}  // namespace
}  // namespace wh::cli
