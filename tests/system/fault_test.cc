// The service on cPanel hosts whose machine fails it: a full disk, no free
// inodes, a read-only or missing cache directory, a missing service user, a
// syslog daemon restarted under it, SIGTERM in the middle of a rebuild and
// storms of stop signals. In each the service says what went wrong in its
// documented words, the old cache stays byte for byte, no temporary file is
// left behind, and the service goes on checking or ends cleanly.
//
// The cache directory's faults come from a tmpfs mounted in the service's
// own mount namespace (fake-host.sh --tmpfs); while the service runs, the
// test sees that tmpfs under /proc/PID/root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

namespace wh::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr char kOldCache[] = "old.example;;old key\\nold certificate\n";
constexpr char kTemporary[] =
    "/var/cache/wardenhall-quillgate/ssl\\.cache"
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
    "[89ab][0-9a-f]{3}-[0-9a-f]{12}";

class FaultTest : public CPanelHost {
 protected:
  void SetUp() override {
    CPanelHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Version("110.0");
    panel_ = MakePem("host.example");
    WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel_.cert);
    WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
    SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 0);
    SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1600000000, 0);
  }

  // A path of the fake host as the running service sees it.
  static std::string Inside(pid_t pid, const std::string& path) {
    return "/proc/" + std::to_string(pid) + "/root" + path;
  }

  // The names in the cache directory other than the cache, as `pid` sees
  // them.
  static std::vector<std::string> LeftoversInside(pid_t pid) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(Inside(pid, kCacheDir), ec)) {
      if (entry.path().filename() != "ssl.cache") {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  // Starts the service with a tmpfs on the cache directory and waits until
  // it serves, having logged the forced rebuild's failure.
  std::unique_ptr<Process> StartWithCacheTmpfs(const std::string& options) {
    SetTmpfs({std::string(kCacheDir) + ":" + options});
    std::unique_ptr<Process> service = Start({bin_});
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Serving(service->pid()) &&
                 service->StderrSoFar().find("forced update failed") !=
                     std::string::npos;
        },
        milliseconds(20000)))
        << service->StderrSoFar();
    return service;
  }

  Pem panel_;
};

TEST_F(FaultTest, CacheDirectoryThatCannotTakeTheNewCacheKeepsTheOldOne) {
  ManyDomains(4, 3000);  // a new cache of about 12 KiB
  WriteFile(kCache, kOldCache, 0600);
  struct Case {
    const char* name;
    const char* tmpfs;  // options of the tmpfs on the cache directory
    const char* error;  // after "forced update failed: make and write ssl
                        // cache failed: ", a regular expression
  } cases[] = {
      // Three pages: one for the old cache, two free; the new one needs four.
      {"disk full", "size=12k",
       "can't write string: write {}: No space left on device"},
      {"no free inode", "nr_inodes=2",
       "can't create file: open {}: No space left on device"},
      {"read-only", "ro", "can't create file: open {}: Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Process> service = StartWithCacheTmpfs(c.tmpfs);
    const pid_t pid = service->pid();
    EXPECT_THAT(StripDatePrefixes(Lines(service->StderrSoFar())),
                Contains(MatchesRegex(
                    "forced update failed: make and write ssl cache failed: " +
                    fmt::format(fmt::runtime(c.error), kTemporary))));
    EXPECT_EQ(Slurp(Inside(pid, kCache)), kOldCache);
    EXPECT_THAT(LeftoversInside(pid), IsEmpty());
    StopWithSigterm(*service);
  }
}

// Waits a real check interval (30 seconds).
TEST_F(FaultTest, FullDiskThenFreedIsPickedUpByTheNextCheck) {
  ManyDomains(4, 3000);
  WriteFile(kCache, kOldCache, 0600);
  // Ten pages: the old cache takes one, the filler six, the new cache
  // needs four.
  WriteFile(std::string(kCacheDir) + "/filler", std::string(24000, 'x'));
  std::unique_ptr<Process> service = StartWithCacheTmpfs("size=40k");
  const pid_t pid = service->pid();
  EXPECT_EQ(Slurp(Inside(pid, kCache)), kOldCache);
  EXPECT_THAT(LeftoversInside(pid), ElementsAre("filler"));

  // Space comes back; the forced rebuild failed, so the next check
  // rebuilds although the sources did not change.
  ASSERT_EQ(unlink(Inside(pid, std::string(kCacheDir) + "/filler").c_str()), 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return Slurp(Inside(pid, kCache)).rfind("d0.example;;", 0) == 0; },
      milliseconds(45000)))
      << service->StderrSoFar();
  const std::string cache = Slurp(Inside(pid, kCache));
  EXPECT_EQ(Lines(cache).size(), 5u);
  EXPECT_EQ(Lines(cache).back(), "host.example;;" + Escaped(panel_.cert));
  EXPECT_THAT(LeftoversInside(pid), IsEmpty());
  StopWithSigterm(*service);
}

TEST_F(FaultTest, MissingServiceUserKeepsTheOldCache) {
  WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  WriteFile(kCache, kOldCache, 0600);

  RunResult r = Run({bin_, "--once"});

  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("get user failed: user: unknown user "
                          "wardenhall-quillgate"));
  EXPECT_EQ(*ReadFile(kCache), kOldCache);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(FaultTest, LinesReachASyslogDaemonRestartedMeanwhile) {
  ManyDomains(1, 100);
  ASSERT_TRUE(StartSyslog());
  std::unique_ptr<Process> service = Start({bin_});
  const pid_t pid = service->pid();
  ASSERT_TRUE(WaitUntil([&] { return Serving(pid); }, milliseconds(20000)));
  std::vector<std::string> before = SyslogLines(3);
  EXPECT_THAT(
      StripSyslogHeaders(before, kService, pid),
      ElementsAre("starting", "running on almalinux", "panel cPanel detected"))
      << service->StderrSoFar();

  ASSERT_TRUE(RestartSyslog());
  service->Signal(SIGTERM);
  RunResult r = service->Wait(milliseconds(10000));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "every line went to the system log";
  std::vector<std::string> after = SyslogLines(before.size() + 2);
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_THAT(StripSyslogHeaders({after.end() - 2, after.end()}, kService, pid),
              ElementsAre("got an interrupt", "exiting"));
}

TEST_F(FaultTest, StormOfStopSignalsEndsTheServiceOnce) {
  WriteFile(kCache, kOldCache, 0600);
  std::unique_ptr<Process> service = Start({bin_});
  ASSERT_TRUE(
      WaitUntil([&] { return Serving(service->pid()); }, milliseconds(20000)))
      << service->StderrSoFar();
  const std::string cache = *ReadFile(kCache);
  for (int i = 0; i < 500; ++i) {
    service->Signal(i % 2 == 0 ? SIGTERM : SIGINT);
  }
  ExpectStoppedCleanly(service->Wait(milliseconds(10000)));
  EXPECT_EQ(*ReadFile(kCache), cache);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

// Waits a real check interval (30 seconds).
TEST_F(FaultTest, StopSignalsDuringAPeriodicRebuildEndItCleanly) {
  ManyDomains(2000, 3000);  // a rebuild of about 6 MB
  std::unique_ptr<Process> service = Start({bin_});
  const pid_t pid = service->pid();
  ASSERT_TRUE(WaitUntil([&] { return Serving(pid); }, milliseconds(60000)))
      << service->StderrSoFar();
  const std::string old_cache = *ReadFile(kCache);
  ASSERT_EQ(Lines(old_cache).size(), 2001u);

  // The next check rebuilds; stop it as soon as its temporary file shows.
  // (Its file lives some tens of milliseconds: a watch, not a poll.)
  CreationWatch watch(HostPath(kCacheDir));
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 1);
  ASSERT_TRUE(watch.WaitForCreation("ssl.cache", milliseconds(45000)))
      << service->StderrSoFar();
  for (int i = 0; i < 200; ++i) {
    service->Signal(i % 2 == 0 ? SIGTERM : SIGINT);
  }
  RunResult r = service->Wait(milliseconds(10000));

  ExpectStoppedCleanly(r);
  // The rebuild was cut off (its temporary file may stay until the next
  // start) or had just finished; the sources' contents did not change, so
  // the old and the new cache are the same text.
  EXPECT_EQ(*ReadFile(kCache), old_cache);
  for (const std::string& name : Leftovers()) {
    EXPECT_THAT(std::string(kCacheDir) + "/" + name, MatchesRegex(kTemporary));
  }

  // The next start removes what the cut-off rebuild left.
  const std::vector<std::string> left = Leftovers();
  r = Run({bin_, "--once"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (const std::string& name : left) {
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                Contains("removed leftover temporary file " +
                         std::string(kCacheDir) + "/" + name));
  }
  EXPECT_THAT(Leftovers(), IsEmpty());
}

}  // namespace
}  // namespace wh::testing
