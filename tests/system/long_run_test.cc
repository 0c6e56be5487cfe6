// A long run of the real service: a thousand checks on a fake cPanel host
// whose sources keep changing, with the test build's short interval
// (test_seams.h). Open descriptors, threads and memory must not grow with
// the checks, and the cache must follow the last change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <optional>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

#ifndef WH_TEST_SERVICE_PATH
#define WH_TEST_SERVICE_PATH ""
#endif

namespace wh::testing {
namespace {

using ::testing::IsEmpty;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr char kTestService[] = WH_TEST_SERVICE_PATH;
constexpr char kChecksFile[] = "/var/tmp/checks";
constexpr long kChecks = 1000;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  std::unique_ptr<Process> service =
      Start({bin_}, RunOptions{{"WH_TEST_INTERVAL_MS=5",
                                std::string("WH_TEST_CHECKS_FILE=") +
                                    kChecksFile}});
  const pid_t pid = service->pid();

  // Every 20 ms a domain's combined file gets a new text and the index a
  // newer time, so that most checks find a change and rebuild.
  std::optional<Usage> early;
  // The cache's times seen: each rebuild gives it the index's newer time.
  std::set<int64_t> caches;
  std::string last_text;
  long change = 0;
  const auto deadline = steady_clock::now() + seconds(240);
  while (ChecksSoFar() < kChecks && steady_clock::now() < deadline) {
    ++change;
    last_text = "-----BEGIN CERTIFICATE-----\nversion " +
                std::to_string(change) + "\n-----END CERTIFICATE-----\n";
    WriteFile("/var/cpanel/ssl/apache_tls/d" + std::to_string(change % 50) +
                  ".example/combined",
              last_text);
    SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, change);
    if (!early && ChecksSoFar() >= 100) early = UsageOf(pid);
    if (Result<FileStat> st = Stat(kCache); st.has_value()) {
      caches.insert(st->mtime_ns);
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  const long checks = ChecksSoFar();
  ASSERT_GE(checks, kChecks) << service->StderrSoFar();
  ASSERT_TRUE(early.has_value());
  const Usage late = UsageOf(pid);

  // The last change reaches the cache.
  const std::string line = "d" + std::to_string(change % 50) +
                           ".example;;" + Escaped(last_text);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string cache = ReadFile(kCache).value_or("");
        return cache.find("\n" + line + "\n") != std::string::npos ||
               cache.rfind(line + "\n", 0) == 0;
      },
      milliseconds(5000)));
  StopWithSigterm(*service);

  std::cout << "checks " << checks << ", rebuilds seen " << caches.size()
            << ", descriptors " << early->descriptors << " -> "
            << late.descriptors << ", threads " << early->threads << " -> "
            << late.threads << ", RSS " << early->rss_kib << " -> "
            << late.rss_kib << " KiB\n";
  EXPECT_GE(caches.size(), 100u) << "too few rebuilds to prove anything";
  EXPECT_EQ(late.descriptors, early->descriptors);
  EXPECT_EQ(late.threads, early->threads);
  // A leak of one cache line (3 KB) per rebuild would add megabytes.
  EXPECT_LE(late.rss_kib - early->rss_kib, 512);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

}  // namespace
}  // namespace wh::testing
