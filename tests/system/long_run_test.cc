// A long run of the real service: a thousand checks on a fake cPanel host
// whose sources keep changing, with the test build's short interval
// (test_seams.h). Open descriptors, threads and memory must not grow with
// the checks, and the cache must follow the last change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

#ifndef WH_TEST_SERVICE_PATH
#define WH_TEST_SERVICE_PATH ""
#endif

namespace wh::testing {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using ::testing::IsEmpty;

constexpr char kTestService[] = WH_TEST_SERVICE_PATH;
constexpr char kChecksFile[] = "/var/tmp/checks";
constexpr long kChecks = 1000;

// What /proc tells of a running process.
struct Usage {
  long descriptors = 0;
  long threads = 0;
  long rss_kib = 0;
};

Usage UsageOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Usage usage;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
       it != std::filesystem::directory_iterator(); ++it) {
    ++usage.descriptors;
  }
  std::istringstream status(Slurp(proc + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) usage.threads = std::atol(&line[8]);
    if (line.rfind("VmRSS:", 0) == 0) usage.rss_kib = std::atol(&line[6]);
  }
  return usage;
}

// The least of a few readings 5 ms apart, taken when the sources stand
// still: a check under way holds a file open for a moment, a leak for good.
Usage SettledUsageOf(pid_t pid) {
  Usage least = UsageOf(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(milliseconds(5));
    const Usage now = UsageOf(pid);
    least.descriptors = std::min(least.descriptors, now.descriptors);
    least.threads = std::min(least.threads, now.threads);
    least.rss_kib = std::min(least.rss_kib, now.rss_kib);
  }
  return least;
}

class LongRunTest : public CPanelHost {
 protected:
  void SetUp() override {
    CPanelHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists(kTestService)) {
      GTEST_SKIP() << "the test build of the service is not built";
    }
    bin_ = InstallBinary(kService, kTestService);
    Mkdir("/var/tmp");
    Version("110.0");
    const Pem panel = MakePem("host.example");
    WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
    SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1600000000, 0);
    WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
    SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 0);
  }

  long ChecksSoFar() { return std::atol(Slurp(HostPath(kChecksFile)).c_str()); }
};

TEST_F(LongRunTest, ThousandChecksWithChangingSourcesHoldTheirResources) {
  ManyDomains(50, 3000);
  std::unique_ptr<Process> service = Start(
      {bin_}, RunOptions{{"WH_TEST_INTERVAL_MS=5",
                          std::string("WH_TEST_CHECKS_FILE=") + kChecksFile}});
  const pid_t pid = service->pid();

  // Every 20 ms a domain's combined file gets a new text and the index a
  // newer time, so that most checks find a change and rebuild.
  std::string last_line;
  long change = 0;
  auto change_sources = [&] {
    ++change;
    const std::string text = "-----BEGIN CERTIFICATE-----\nversion " +
                             std::to_string(change) +
                             "\n-----END CERTIFICATE-----\n";
    const std::string domain = "d" + std::to_string(change % 50) + ".example";
    WriteFile("/var/cpanel/ssl/apache_tls/" + domain + "/combined", text);
    SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, change);
    last_line = domain + ";;" + Escaped(text);
  };
  // Waits for the last change to reach the cache, when no rebuild is under
  // way, then reads what the service holds.
  auto settled_usage = [&] {
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string cache = ReadFile(kCache).value_or("");
          return cache.find("\n" + last_line + "\n") != std::string::npos ||
                 cache.rfind(last_line + "\n", 0) == 0;
        },
        milliseconds(20000)))
        << "the last change did not reach the cache";
    return SettledUsageOf(pid);
  };

  std::optional<Usage> early;
  // The cache's times seen: each rebuild gives it the index's newer time.
  std::set<int64_t> caches;
  const auto deadline = steady_clock::now() + seconds(600);
  while (ChecksSoFar() < kChecks && steady_clock::now() < deadline) {
    change_sources();
    if (!early && ChecksSoFar() >= 100) early = settled_usage();
    if (Result<FileStat> st = Stat(kCache); st.has_value()) {
      caches.insert(st->mtime_ns);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  const long checks = ChecksSoFar();
  ASSERT_GE(checks, kChecks) << service->StderrSoFar();
  ASSERT_TRUE(early.has_value());
  const Usage late = settled_usage();
  StopWithSigterm(*service);

  std::cout << "checks " << checks << ", rebuilds seen " << caches.size()
            << ", descriptors " << early->descriptors << " -> "
            << late.descriptors << ", threads " << early->threads << " -> "
            << late.threads << ", RSS " << early->rss_kib << " -> "
            << late.rss_kib << " KiB\n";
  EXPECT_GE(caches.size(), 100u) << "too few rebuilds to prove anything";
  EXPECT_EQ(late.descriptors, early->descriptors);
  EXPECT_EQ(late.threads, early->threads);
#ifndef __SANITIZE_ADDRESS__
  // A leak of one cache line (3 KB) per rebuild would add megabytes. (Built
  // with AddressSanitizer, whose quarantine holds freed memory for a while,
  // the service's size says nothing.)
  EXPECT_LE(late.rss_kib - early->rss_kib, 512);
#endif
  EXPECT_THAT(Leftovers(), IsEmpty());
}

}  // namespace
}  // namespace wh::testing
