#include "reporting/earlier_crashes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reporting/crash_record_writer.h"
#include "reporting/loaded_modules.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace wh::reporting {

// Exported: the report names it.
__attribute__((noinline)) int EarlierCrashTestFunction(int x) {
  return x * 3 + 1;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wh::testing::CaptureLog;
using wh::testing::ListDirNames;
using wh::testing::ReadFileText;
using wh::testing::TempDir;

class EarlierCrashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = std::make_unique<MemoryReportClient>();
    client_ = client.get();
    reporter_ = std::make_unique<Reporter>(std::move(client),
                                           std::chrono::seconds(3), 10);
    loaded_.resize(SnapshotModules(loaded_.data(), loaded_.size()));
  }
  // A record of a crash in this very binary, loaded `shift` bytes higher
  // than now, as a run under address randomisation would have it.
  std::string Record(uintptr_t shift, const char* build_id = nullptr) {
    CrashContext context;
    std::strcpy(context.release, "crashed-1.0");
    context.modules[0] = loaded_[0];
    context.modules[0].bias += shift;
    if (build_id != nullptr) std::strcpy(context.modules[0].build_id, build_id);
    context.module_count = 1;
    const auto fn = reinterpret_cast<uintptr_t>(&EarlierCrashTestFunction);
    // The faulting instruction inside the function, then a return address
    // right after a call that ended it.
    uintptr_t frames[] = {fn + 2 + shift, fn + 1 + shift, 0x42};
    CrashFacts facts;
    facts.summary = {SIGSEGV, 1, 0x10, 4242, 4245, 1767225600};
    facts.frames = frames;
    facts.frame_count = 3;
    std::string out(kMaxCrashRecordBytes, '\0');
    out.resize(FormatCrashRecord(context, facts, out.data(), out.size()));
    return out;
  }

  CaptureLog log_;
  MemoryReportClient* client_ = nullptr;
  std::unique_ptr<Reporter> reporter_;
  std::vector<CrashModule> loaded_ = std::vector<CrashModule>(kMaxCrashModules);
  TempDir dir_;
};

TEST_F(EarlierCrashesTest, ReportsARecordOnceWithNamedFramesAndRemovesIt) {
  reporter_->Enable();
  dir_.Write("4242-1767225600.crash", Record(0x200000));

  ReportEarlierCrashes(HostFileSystem(), dir_.path(), *reporter_);

  EXPECT_THAT(log_.lines, ElementsAre("process 4242 crashed: SIGSEGV "
                                      "(Segmentation fault) in thread 4245"));
  EXPECT_THAT(ListDirNames(dir_.path()), IsEmpty());
  std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.level, "fatal");
  EXPECT_EQ(e.exception,
            (ExceptionValue{"SIGSEGV", "Segmentation fault at address 0x10"}));
  EXPECT_EQ(e.signal, (Event::Signal{SIGSEGV, 1}));
  EXPECT_EQ(e.time, (WallTime{1767225600, 0}));
  EXPECT_EQ(e.release, "crashed-1.0");
  EXPECT_EQ(e.thread_id, 4245);
  EXPECT_TRUE(e.breadcrumbs.empty()) << "this run's lines are not the crash's";

  // Oldest first: the address outside every module, the return address, the
  // faulting instruction; addresses and load address are the crashed run's.
  const auto fn = reinterpret_cast<uintptr_t>(&EarlierCrashTestFunction);
  const std::string name = "wh::reporting::EarlierCrashTestFunction(int)";
  ASSERT_EQ(e.stack.size(), 3u);
  EXPECT_EQ(e.stack[0], (StackFrame{0x42, "", "", 0}));
  EXPECT_EQ(e.stack[1].instruction_addr, fn + 1 + 0x200000);
  EXPECT_EQ(e.stack[1].function, name) << "looked up one byte back";
  EXPECT_EQ(e.stack[2], (StackFrame{fn + 2 + 0x200000, name, loaded_[0].path,
                                    loaded_[0].bias + 0x200000}));
  EXPECT_EQ(client_->flushes().size(), 1u) << "waits once for sending";
}

TEST_F(EarlierCrashesTest, AnotherBuildOfTheBinaryKeepsAddressesOnly) {
  reporter_->Enable();
  dir_.Write("1-1.crash", Record(0, "0123abcd"));

  ReportEarlierCrashes(HostFileSystem(), dir_.path(), *reporter_);

  std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), 1u);
  for (const StackFrame& frame : events[0].stack) {
    EXPECT_EQ(frame.function, "") << std::hex << frame.instruction_addr;
  }
  EXPECT_EQ(events[0].stack[2].package, loaded_[0].path);
  // What the server needs to name them from that build's debug files.
  EXPECT_THAT(events[0].images,
              ElementsAre(DebugImage{loaded_[0].path, "0123abcd",
                                     loaded_[0].bias, loaded_[0].size}));
}

TEST_F(EarlierCrashesTest, RemovesBadEntriesWithAnErrorLineAndGoesOn) {
  reporter_->Enable();
  const std::string d = dir_.path();
  dir_.Write("a-garbage.crash",
             "\x7f"
             "ELF binary\njunk");
  const std::string whole = Record(0);
  dir_.Write("b-cut.crash", whole.substr(0, whole.size() - 4));
  dir_.Write("c-huge.crash", "");
  ASSERT_EQ(truncate((d + "/c-huge.crash").c_str(), kMaxCrashRecordBytes + 1),
            0);
  ASSERT_EQ(mkfifo((d + "/d-fifo.crash").c_str(), 0600), 0);
  std::filesystem::create_directory(d + "/e-dir.crash");
  dir_.Write("f-good.crash", Record(0));

  ReportEarlierCrashes(HostFileSystem(), d, *reporter_);

  EXPECT_THAT(
      log_.lines,
      ElementsAre(
          "removed malformed crash record " + d +
              "/a-garbage.crash: line 1: want \"wardenhall crash record 1\"",
          "removed malformed crash record " + d +
              "/b-cut.crash: cut short before line 13: want \"end\"",
          "removed unreadable crash record " + d + "/c-huge.crash: read " + d +
              "/c-huge.crash: file is too large (more than 65536 bytes)",
          "removed unreadable crash record " + d + "/d-fifo.crash: open " + d +
              "/d-fifo.crash: not a regular file",
          "removed unreadable crash record " + d + "/e-dir.crash: open " + d +
              "/e-dir.crash: not a regular file",
          "process 4242 crashed: SIGSEGV (Segmentation fault) in thread "
          "4245"));
  EXPECT_EQ(client_->events().size(), 1u);
  EXPECT_THAT(ListDirNames(d), IsEmpty());
}

TEST_F(EarlierCrashesTest, DisabledReportingRemovesRecordsAndSendsNothing) {
  dir_.Write("4242-1767225600.crash", Record(0));

  ReportEarlierCrashes(HostFileSystem(), dir_.path(), *reporter_);

  EXPECT_THAT(log_.lines, ElementsAre("process 4242 crashed: SIGSEGV "
                                      "(Segmentation fault) in thread 4245"));
  EXPECT_THAT(ListDirNames(dir_.path()), IsEmpty());
  EXPECT_THAT(client_->events(), IsEmpty());
  EXPECT_THAT(client_->flushes(), IsEmpty());
}

TEST_F(EarlierCrashesTest, MissingDirectoryOrNoDirectoryIsSilent) {
  // Setting up the crash capture says why the directory is not there.
  const std::string file = dir_.Write("file", "x");
  reporter_->Enable();
  for (const std::string& dir : {dir_.Path("none"), file, file + "/crash"}) {
    ReportEarlierCrashes(HostFileSystem(), dir, *reporter_);
    EXPECT_THAT(log_.lines, IsEmpty()) << dir;
  }
  EXPECT_THAT(client_->flushes(), IsEmpty());
  EXPECT_EQ(ReadFileText(file), "x");
}

}  // namespace
}  // namespace wh::reporting
