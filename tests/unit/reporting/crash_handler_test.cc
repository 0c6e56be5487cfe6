// The crash handler in processes that really crash: each case runs in a
// death-test child, which installs the handler, dies, and leaves its record
// in a fresh directory for the parent to read.
#include "reporting/crash_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reporting/crash_record_parser.h"
#include "reporting/earlier_crashes.h"
#include "support/temp_dir.h"

namespace wh::reporting {

// Exported (the test binary is linked with its symbols exported), so that
// the report can name them.
volatile int crash_test_never = -1;

__attribute__((noinline)) int CrashTestRecurse(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  if (depth == crash_test_never) return 0;
  return CrashTestRecurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void CrashTestFault() {
  int* volatile address = reinterpret_cast<int*>(0x18);
  *address = 1;
}

__attribute__((noinline)) void CrashTestAbort() { std::abort(); }

namespace {

using ::testing::Contains;
using ::testing::StartsWith;
using wh::testing::ListDirNames;
using wh::testing::ReadFileText;
using wh::testing::TempDir;

void InstallOrDie(const std::string& dir) {
  Status st = InstallCrashHandler({dir, "unit-1.0"});
  if (!st) {
    fprintf(stderr, "install: %s\n", st.error().message().c_str());
    _exit(3);
  }
}

std::vector<std::string> Functions(const Event& event) {
  std::vector<std::string> names;
  for (const StackFrame& f : event.stack) names.push_back(f.function);
  return names;
}

TEST(CrashHandlerDeathTest, RecordsTheCrashAndDiesOfTheSameSignal) {
  struct Case {
    const char* name;
    void (*crash)();
    int signal;
    uintptr_t address;     // checked when not 0
    const char* function;  // the innermost frame's
  } cases[] = {
      {"fault", CrashTestFault, SIGSEGV, 0x18,
       "wh::reporting::CrashTestFault()"},
      // Several frames of the C library come first.
      {"abort", CrashTestAbort, SIGABRT, 0, nullptr},
      {"stack overflow", [] { (void)CrashTestRecurse(0); }, SIGSEGV, 0,
       "wh::reporting::CrashTestRecurse(int)"},
      {"stack overflow in another thread",
       [] {
         std::thread([] {
           CrashAltStack stack;
           (void)CrashTestRecurse(0);
         }).join();
       },
       SIGSEGV, 0, "wh::reporting::CrashTestRecurse(int)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    // Made with the wrong mode first: the handler narrows it.
    const std::string dir = temp.Path("state/crash");
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0755);

    EXPECT_EXIT(
        {
          InstallOrDie(dir);
          c.crash();
        },
        ::testing::KilledBySignal(c.signal), "");

    std::vector<std::string> names = ListDirNames(dir);
    ASSERT_EQ(names.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    Result<CrashRecord> record =
        ParseCrashRecord(ReadFileText(dir + "/" + names[0]));
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->summary.signal, c.signal);
    const CrashSummary& crash = record->summary;
    EXPECT_EQ(names[0], std::to_string(crash.pid) + "-" +
                            std::to_string(crash.time) + ".crash");
    EXPECT_NE(crash.pid, getpid()) << "the child's own";
    if (std::string(c.name).find("thread") != std::string::npos) {
      EXPECT_NE(crash.thread_id, crash.pid);
    } else {
      EXPECT_EQ(crash.thread_id, crash.pid);
    }
    if (c.address != 0) {
      EXPECT_EQ(crash.address, c.address);
    }
    EXPECT_EQ(record->release, "unit-1.0");
    ASSERT_FALSE(record->frames.empty());

    // The same binary is loaded here: the frames get their names back.
    Event event = CrashEvent(*record);
    if (c.function != nullptr) {
      EXPECT_EQ(event.stack.back().function, c.function);
    } else {
      EXPECT_THAT(Functions(event),
                  Contains(StartsWith("wh::reporting::CrashTestAbort()")));
      EXPECT_THAT(Functions(event), Contains("abort"));
    }
  }
}

TEST(CrashHandlerDeathTest, UncaughtExceptionNamesItsTypeNotItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // As the worker thread's crash ends the process: the exception leaves
  // the thread.
  const auto throw_key = [] {
    InstallTerminateHandler();
    std::thread([] {
      throw std::runtime_error(
          "bad token '-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEICUzQlFLSWr5'");
    }).join();
  };
  EXPECT_EXIT(throw_key(), ::testing::KilledBySignal(SIGABRT),
              ::testing::AllOf(
                  ::testing::HasSubstr("terminate called after throwing an "
                                       "instance of 'std::runtime_error'\n"),
                  ::testing::Not(::testing::HasSubstr("MHcCAQEEICUzQlFLSWr5")),
                  ::testing::Not(::testing::HasSubstr("bad token"))));
  EXPECT_EXIT(
      {
        InstallTerminateHandler();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT),
      ::testing::HasSubstr("terminate called without an active exception\n"));
}

TEST(CrashHandlerTest, RefusesADirectoryOfAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory away";
  TempDir temp;
  const std::string dir = temp.Path("crash");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(chown(dir.c_str(), 1234, 1234), 0);
  Status st = InstallCrashHandler({dir, ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), dir + " is owned by uid 1234");
}

}  // namespace
}  // namespace wh::reporting
