// Native crash reports of the real service on a fake cPanel host. The test
// build of the service (test_seams.h) dies of a chosen fault during its
// forced rebuild; the next start turns the crash record into one "fatal"
// report, received by the loopback receiver (tests/peer), which reads it
// with the JavaScript SDK's own envelope parser, and removes the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cpanel_host.h"
#include "fake_host.h"
#include "peer_process.h"
#include "pem_files.h"

#ifndef WH_TEST_SERVICE_PATH
#define WH_TEST_SERVICE_PATH ""
#endif

namespace wh::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr char kCrashDir[] = "/var/lib/wardenhall-quillgate/crash";
constexpr char kCrashTestBinary[] = WH_TEST_SERVICE_PATH;

class CrashReportTest : public CPanelHost {
 protected:
  void SetUp() override {
    CPanelHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists(kCrashTestBinary)) {
      GTEST_SKIP() << "the crash-test build of the service is not built";
    }
    if (std::string why = PeerMissing(); !why.empty()) GTEST_SKIP() << why;
    bin_ = InstallBinary(kService, kCrashTestBinary);
    Version("110.0");
  }

  std::vector<std::string> Records() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(kCrashDir), ec)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // Runs the service so that it dies of `kind`; the crashed run's pid.
  pid_t Crash(const std::string& kind, int signal) {
    RunResult r = Run(
        {bin_, "--once"},
        RunOptions{{"WH_TEST_CRASH=" + kind, "SENTRY_RELEASE=crashed-1.0"}});
    EXPECT_EQ(r.term_signal, signal) << kind << ": " << r.err;
    EXPECT_EQ(r.exit_status, -1) << kind;
    return r.pid;
  }
};

// The frames' function names, innermost first.
std::vector<std::string> Functions(const json& event) {
  std::vector<std::string> names;
  const json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    names.push_back(it->value("function", ""));
  }
  return names;
}

TEST_F(CrashReportTest, NextStartReportsEachKindOfCrashOnceAndRemovesIt) {
  struct Case {
    const char* kind;
    int signal;
    const char* type;
    const char* description;
    const char* value;  // a regular expression
    // The innermost frame of the service's own code.
    const char* function;
  };
  const Case kCases[] = {
      {"segv", SIGSEGV, "SIGSEGV", "Segmentation fault",
       "Segmentation fault at address 0x10",
       "wh::crash_test::WriteToAddress16()"},
      {"abort", SIGABRT, "SIGABRT", "Aborted", "Aborted",
       "wh::crash_test::Abort()"},
      {"bus", SIGBUS, "SIGBUS", "Bus error", "Bus error at address 0x[0-9a-f]+",
       "wh::crash_test::ReadPastTheEndOfAMappedFile()"},
      {"ill", SIGILL, "SIGILL", "Illegal instruction",
       "Illegal instruction at address 0x[0-9a-f]+", "wh::crash_test::Trap()"},
      {"fpe", SIGFPE, "SIGFPE", "Arithmetic exception",
       "Arithmetic exception at address 0x[0-9a-f]+",
       "wh::crash_test::DivideByZero()"},
      // Handled on the alternate stack; the innermost frames are all the
      // recursion's.
      {"overflow", SIGSEGV, "SIGSEGV", "Segmentation fault",
       "Segmentation fault at address 0x[0-9a-f]+",
       "wh::crash_test::Recurse(int)"},
  };
  Peer peer(json::array());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    const pid_t pid = Crash(c.kind, c.signal);
    std::vector<std::string> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0],
                MatchesRegex(std::to_string(pid) + "-[0-9]+\\.crash"));
    EXPECT_EQ(Stat(std::string(kCrashDir) + "/" + records[0])->mode & 07777,
              0600u);
    EXPECT_EQ(Stat(kCrashDir)->mode & 07777, 0700u);

    RunResult r =
        Run({bin_, "--once"}, RunOptions{{"SENTRY_DSN=" + peer.Dsn(),
                                          "SENTRY_RELEASE=restarted-2.0"}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                Contains(fmt::format("process {} crashed: {} ({}) in thread {}",
                                     pid, c.type, c.description, pid)));
    EXPECT_THAT(Records(), IsEmpty());

    std::optional<json> record = peer.NextRecord(seconds(5));
    ASSERT_TRUE(record) << "no report arrived; " << r.err;
    EXPECT_EQ((*record)["problems"], json::array()) << *record;
    const json& event = (*record)["event"];
    const json& exception = event["exception"]["values"][0];
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["release"], "crashed-1.0");
    EXPECT_EQ(exception["type"], c.type);
    EXPECT_THAT(exception["value"].get<std::string>(), MatchesRegex(c.value));
    EXPECT_EQ(exception["mechanism"]["type"], "signalhandler");
    EXPECT_EQ(exception["mechanism"]["handled"], false);
    EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
    EXPECT_EQ(exception["thread_id"], pid);

    const std::vector<std::string> functions = Functions(event);
    const json& frames = exception["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    // Innermost frame of the service binary itself.
    std::string innermost_own;
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if (it->value("package", "") == bin_) {
        innermost_own = it->value("function", "");
        break;
      }
    }
    EXPECT_EQ(innermost_own, c.function) << frames.dump();
    if (std::string(c.kind) != "overflow") {
      // Named all the way out to the service routine.
      EXPECT_THAT(functions, Contains(StartsWith("wh::RunSSLCache(")))
          << frames.dump();
    }
    if (std::string(c.kind) == "abort") {
      EXPECT_THAT(functions, Contains("abort")) << frames.dump();
    }
    EXPECT_FALSE(peer.NextRecord(milliseconds(500))) << "a second report";
  }
}

TEST_F(CrashReportTest, DisabledReportingSendsNothingAndRemovesTheRecord) {
  const pid_t pid = Crash("segv", SIGSEGV);
  ASSERT_EQ(Records().size(), 1u);
  WriteFile("/etc/sysconfig/wardenhall/wardenhall.config",
            "ERROR_REPORTING:\n  enable: false\n");
  Peer peer(json::array());

  RunResult r = Run({bin_, "--once"}, RunOptions{{"SENTRY_DSN=" + peer.Dsn()}});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              Contains(fmt::format("process {} crashed: SIGSEGV (Segmentation "
                                   "fault) in thread {}",
                                   pid, pid)));
  EXPECT_THAT(Records(), IsEmpty());
  EXPECT_FALSE(peer.NextRecord(milliseconds(2000))) << "a report was sent";
}

// A report pending at start while the report server is down, slow (past
// the 30 s a send may take) or turning reports away: the service starts,
// rebuilds and serves without waiting for it, logs every line, and a stop
// signal ends it at once.
TEST_F(CrashReportTest, FailingReportServerDoesNotHoldTheServiceUp) {
  ManyDomains(3, 1000);
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", MakePem("host.example").cert);
  WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
  struct Case {
    const char* name;
    json answer;  // the receiver's one answer; null: no receiver listens
  } cases[] = {
      {"down", nullptr},
      {"slow", {{"delayMs", 40000}}},
      {"rate limited", {{"status", 429}, {"retryAfter", "60"}}},
      {"connection closed", {{"close", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t crashed = Crash("segv", SIGSEGV);
    Peer peer(json::array({c.answer.is_null() ? json::object() : c.answer}));
    const std::string dsn =
        c.answer.is_null() ? "http://key@127.0.0.1:1/42" : peer.Dsn();
    RemoveFile(kCache);

    std::unique_ptr<Process> service =
        Start({bin_}, RunOptions{{"SENTRY_DSN=" + dsn}});
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Serving(service->pid()) &&
                 Lines(ReadFile(kCache).value_or("")).size() == 4;
        },
        milliseconds(10000)))
        << service->StderrSoFar();
    service->Signal(SIGTERM);
    RunResult r = service->Wait(milliseconds(10000));
    EXPECT_FALSE(r.timed_out);
    ExpectStoppedCleanly(r);
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                ::testing::ElementsAre(
                    fmt::format("process {} crashed: SIGSEGV (Segmentation "
                                "fault) in thread {}",
                                crashed, crashed),
                    "starting", "running on almalinux", "panel cPanel detected",
                    "got an interrupt", "exiting"));
    EXPECT_THAT(Records(), IsEmpty());
  }
}

TEST_F(CrashReportTest, OnlyTheTestBuildHoldsTheTrigger) {
  // The variable's name is in the test build's text, and nowhere in the
  // program that is installed.
  EXPECT_NE(Slurp(kCrashTestBinary).find("WH_TEST_CRASH"), std::string::npos);
  const std::string real = InstallBinary("real-service");
  EXPECT_EQ(Slurp(HostPath(real)).find("WH_TEST_CRASH"), std::string::npos);
  EXPECT_EQ(Slurp(HostPath(real)).find("WH_TEST_INTERVAL_MS"),
            std::string::npos);
}

}  // namespace
}  // namespace wh::testing
