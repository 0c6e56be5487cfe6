// The service on fake cPanel hosts: from the panel's record files and TLS
// files to the bytes, owner, mode and times of the SSL cache file, in both
// layouts, in test mode, after a change, and with bad panel data.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

namespace wh::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class CPanelTest : public CPanelHost {};

TEST_F(CPanelTest, NewLayoutOnceWritesEveryDomainThenThePanelEntry) {
  Version("110.0 (build 12)");
  Pem a = MakePem("a.example");
  Pem b = MakePem("b.example");
  Pem panel = MakePem("host.example");
  Record("alice", "a.example_SSL.cache",
         R"({"servername":"a.example","ssl":1})");
  Record("alice", "junk_SSL.cache", "not json");
  Record("alice", "off.example_SSL.cache",
         R"({"servername":"off.example","ssl":0})");
  Record("bob", "b.example_SSL.cache",
         R"({"ServerName":"b.example","ssl":"1"})");
  WriteFile("/var/cpanel/ssl/apache_tls/a.example/combined", a.key + a.cert);
  WriteFile("/var/cpanel/ssl/apache_tls/b.example/combined", b.key + b.cert);
  WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
  WriteFile("/var/cpanel/ssl/cpanel/mycpanel.pem", panel.key + panel.cert);
  WriteFile("/var/cpanel/ssl/cpanel/older.pem", MakePem("old.example").cert);
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 123456789);
  SetMTime("/var/cpanel/ssl/cpanel/mycpanel.pem", 1700000100, 987654321);
  SetMTime("/var/cpanel/ssl/cpanel/older.pem", 1600000000, 0);
  WriteFile(kCache, "stale.example;;old\n");

  RunResult r = Run({bin_, "--once"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on almalinux", "panel cPanel detected",
                  MatchesRegex("failed to unmarshal file "
                               "/var/cpanel/userdata/alice/junk_SSL.cache: .+"),
                  "exiting"));
  auto cache = ReadFile(kCache);
  ASSERT_TRUE(cache.has_value()) << cache.error().message();
  EXPECT_EQ(*cache, "a.example;;" + Escaped(a.key + a.cert) + "\n" +
                        "b.example;;" + Escaped(b.key + b.cert) + "\n" +
                        "host.example;;" + Escaped(panel.key + panel.cert) +
                        "\n");
  ExpectServiceOwnedCache(1700000100987654321);
  EXPECT_FALSE(ReadFile(kPidFile).has_value());
}

TEST_F(CPanelTest, OldLayoutJoinsKeyCertificateAndCaFiles) {
  Version("66.0.1");
  Pem d = MakePem("d.example");
  Pem ca = MakePem("ca.example");
  Pem panel = MakePem("host.example");
  Record("carol", "d.example_SSL.cache",
         R"({"servername":"d.example","ssl":1,)"
         R"("sslcertificatekeyfile":"/etc/ssl/d.key",)"
         R"("sslcertificatefile":"/etc/ssl/d.crt",)"
         R"("sslcacertificatefile":"/etc/ssl/d.ca"})");
  Record("carol", "e.example_SSL.cache",
         R"({"servername":"e.example","ssl":1,)"
         R"("sslcertificatekeyfile":"/etc/ssl/missing.key",)"
         R"("sslcertificatefile":"/etc/ssl/missing.crt"})");
  WriteFile("/etc/ssl/d.key", d.key);
  WriteFile("/etc/ssl/d.crt", d.cert);
  WriteFile("/etc/ssl/d.ca", ca.cert);
  WriteFile("/var/cpanel/ssl/installed/ssl.db.cache", "db");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert + panel.key);
  SetMTime("/var/cpanel/ssl/installed/ssl.db.cache", 1710000000, 5);
  SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1700000000, 0);

  RunResult r = Run({bin_, "-1"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              Contains(HasSubstr("/etc/ssl/missing.key")));
  auto cache = ReadFile(kCache);
  ASSERT_TRUE(cache.has_value()) << cache.error().message();
  EXPECT_EQ(*cache, "d.example;;" + Escaped(d.key) + "\\n" + Escaped(d.cert) +
                        "\\n" + Escaped(ca.cert) + "\n" + "e.example;;\n" +
                        "host.example;;" + Escaped(panel.cert + panel.key) +
                        "\n");
  EXPECT_EQ(Stat(kCache)->mtime_ns, 1710000000000000005);
}

TEST_F(CPanelTest, TestModeWritesAsTheCurrentUserAndKeepsWriteTimes) {
  Version("120.0");
  Pem panel = MakePem("host.example");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
  SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1500000000, 0);
  // The service user is not needed in test mode: the host gets the
  // machine's own account list.
  RemoveFile("/etc/passwd");

  RunResult r = Run({bin_, "--once"}, RunOptions{{"TESTMODE=true"}, "/tmp"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(*ReadFile(kCache), "host.example;;" + Escaped(panel.cert) + "\n");
  auto st = Stat(kCache);
  EXPECT_EQ(st->mode & 07777, 0600u & ~022u);
  EXPECT_EQ(st->uid, 0u);
  EXPECT_GT(st->mtime_ns, int64_t{1600000000} * 1000000000);
}

TEST_F(CPanelTest, BadVersionOutputLeavesNoPanel) {
  struct Case {
    const char* output;
    const char* want_error;  // nullptr: nothing logged for the probe
  } cases[] = {
      {".5 beta", "unable to parse version: .5"},
      {"no digits", "unable to parse version: "},
  };
  for (const Case& c : cases) {
    Version(c.output);
    RunResult r = Run({bin_, "--once"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                ElementsAre("starting", "running on almalinux", c.want_error,
                            "failed to detect panel"))
        << c.output;
  }
}

TEST_F(CPanelTest, MissingCacheDirectoryFailsTheRebuildAndOnceModeEndsWell) {
  Version("110.0");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", MakePem("h.example").cert);
  std::filesystem::remove_all(HostPath(kCacheDir));

  RunResult r = Run({bin_, "--once"});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      Contains(MatchesRegex(
          "forced update failed: make and write ssl cache failed: can't "
          "create file: .*/var/cache/wardenhall-quillgate/ssl.cache"
          "[0-9a-f-]{36}: No such file or directory")));
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)).back(), "exiting");
}

// The one test that waits a real check interval (30 seconds).
TEST_F(CPanelTest, RebuildsAfterASourceChangesAndStopsOnSigterm) {
  Version("110.0");
  Pem a = MakePem("a.example");
  Pem a2 = MakePem("a.example");
  Pem panel = MakePem("host.example");
  Record("alice", "a.example_SSL.cache",
         R"({"servername":"a.example","ssl":1})");
  WriteFile("/var/cpanel/ssl/apache_tls/a.example/combined", a.key + a.cert);
  WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 0);
  SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1600000000, 0);

  std::unique_ptr<Process> service = Start({bin_});
  const std::string first = "a.example;;" + Escaped(a.key + a.cert) + "\n" +
                            "host.example;;" + Escaped(panel.cert) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == first; },
                        milliseconds(10000)))
      << service->StderrSoFar();

  // The panel replaces the domain's files and touches its index.
  WriteFile("/var/cpanel/ssl/apache_tls/a.example/combined", a2.key + a2.cert);
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 1);
  const std::string second = "a.example;;" + Escaped(a2.key + a2.cert) + "\n" +
                             "host.example;;" + Escaped(panel.cert) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == second; },
                        milliseconds(45000)))
      << service->StderrSoFar();
  EXPECT_EQ(Stat(kCache)->mtime_ns, 1700000000000000001);

  StopWithSigterm(*service);
}

}  // namespace
}  // namespace wh::testing
