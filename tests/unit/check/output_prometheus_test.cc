#include "check/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cache_file/temp_files.h"
#include "check/output_runs.h"
#include "support/capture_log.h"
#include "support/memory_file_system.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace wh::check {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using wh::testing::CaptureLog;
using wh::testing::Entry;
using wh::testing::ExampleRun;
using wh::testing::Facts;
using wh::testing::FC;
using wh::testing::ListDirNames;
using wh::testing::MemoryFileSystem;
using wh::testing::ReadFileText;
using wh::testing::ScopedUmask;
using wh::testing::Summary;
using wh::testing::TempDir;

constexpr char kRunTime[] =
    "# HELP wardenhall_ssl_check_last_run_timestamp_seconds When the last "
    "check of the SSL cache began, in seconds since the epoch.\n"
    "# TYPE wardenhall_ssl_check_last_run_timestamp_seconds gauge\n"
    "wardenhall_ssl_check_last_run_timestamp_seconds 1800000000\n"
    "# HELP wardenhall_ssl_check_duration_seconds How long the last check of "
    "the SSL cache took, in seconds.\n"
    "# TYPE wardenhall_ssl_check_duration_seconds gauge\n"
    "wardenhall_ssl_check_duration_seconds 0.25\n";

std::string StatusMetric(int status) {
  return "# HELP wardenhall_ssl_check_status Status of the last check of the "
         "SSL cache: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.\n"
         "# TYPE wardenhall_ssl_check_status gauge\n"
         "wardenhall_ssl_check_status " +
         std::to_string(status) + "\n";
}

TEST(FormatPrometheusTest, FullExample) {
  EXPECT_EQ(
      FormatPrometheus(ExampleRun(), Facts()),
      "# HELP wardenhall_ssl_check_entries SSL cache entries by the status "
      "of their check.\n"
      "# TYPE wardenhall_ssl_check_entries gauge\n"
      "wardenhall_ssl_check_entries{status=\"ok\"} 1\n"
      "wardenhall_ssl_check_entries{status=\"warning\"} 1\n"
      "wardenhall_ssl_check_entries{status=\"critical\"} 1\n"
      "# HELP wardenhall_ssl_check_findings SSL cache entries with a finding "
      "of the class; cache_stale counts 1, malformed_line the lines that are "
      "no entry.\n"
      "# TYPE wardenhall_ssl_check_findings gauge\n"
      "wardenhall_ssl_check_findings{class=\"key_missing\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"key_encrypted\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"key_unparseable\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"key_kind_unsupported\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"cert_missing\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"cert_unparseable\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"key_mismatch\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"expired\"} 1\n"
      "wardenhall_ssl_check_findings{class=\"expired_off_path\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"not_yet_valid\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"expires_critical\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"expires_warning\"} 1\n"
      "wardenhall_ssl_check_findings{class=\"chain_order\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"missing_intermediate\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"untrusted\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"duplicate\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"root_included\"} 1\n"
      "wardenhall_ssl_check_findings{class=\"name_not_covered\"} 1\n"
      "wardenhall_ssl_check_findings{class=\"not_host_name\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"weak_rsa_key\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"weak_signature\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"no_dns_names\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"no_server_auth\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"self_signed\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"not_in_cache\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"not_in_panel\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"cert_differs\"} 0\n"
      "wardenhall_ssl_check_findings{class=\"cache_stale\"} 1\n"
      "wardenhall_ssl_check_findings{class=\"malformed_line\"} 0\n" +
          StatusMetric(2) +
          "# HELP wardenhall_ssl_check_earliest_expiry_timestamp_seconds "
          "Earliest end of validity of a certificate on an SSL cache entry's "
          "path, in seconds since the epoch.\n"
          "# TYPE wardenhall_ssl_check_earliest_expiry_timestamp_seconds "
          "gauge\n"
          "wardenhall_ssl_check_earliest_expiry_timestamp_seconds "
          "1799740800\n" +
          kRunTime);
}

TEST(FormatPrometheusTest, Unknown) {
  EXPECT_EQ(FormatPrometheusUnknown(Facts()), StatusMetric(3) + kRunTime);
}

// Per-domain series come last, worst entry first. Two names that differ
// only in bytes that are not UTF-8 share a label value: the worse entry's
// series stands for both, as a collector refuses a series twice.
TEST(FormatPrometheusTest, PerDomainSeries) {
  RunSummary summary = Summary({
      Entry("b.example", {FC::kExpiresWarning}, 12),
      Entry("a\xfe.example", {}, 80),
      Entry("a\xff.example", {FC::kExpired}, -1),
      Entry("nocert.example", {FC::kCertMissing}),
  });

  const std::string out = FormatPrometheus(summary, Facts(true));

  ASSERT_THAT(out, HasSubstr(kRunTime));
  EXPECT_EQ(out.substr(out.find(kRunTime) + sizeof(kRunTime) - 1),
            "# HELP wardenhall_ssl_check_domain_status Status of the check "
            "of the SSL cache entry: 0 OK, 1 WARNING, 2 CRITICAL.\n"
            "# TYPE wardenhall_ssl_check_domain_status gauge\n"
            "wardenhall_ssl_check_domain_status{domain=\"a\uFFFD.example\"} 2\n"
            "wardenhall_ssl_check_domain_status{domain=\"nocert.example\"} 2\n"
            "wardenhall_ssl_check_domain_status{domain=\"b.example\"} 1\n"
            "# HELP wardenhall_ssl_check_domain_expiry_timestamp_seconds End "
            "of validity of the first certificate to expire on the SSL cache "
            "entry's path, in seconds since the epoch.\n"
            "# TYPE wardenhall_ssl_check_domain_expiry_timestamp_seconds "
            "gauge\n"
            "wardenhall_ssl_check_domain_expiry_timestamp_seconds{domain="
            "\"a\uFFFD.example\"} 1799913600\n"
            "wardenhall_ssl_check_domain_expiry_timestamp_seconds{domain="
            "\"b.example\"} 1801036800\n");
}

TEST(FormatPrometheusTest, NothingKnownLeavesOutItsSeries) {
  struct Case {
    const char* name;
    std::vector<EntryReport> entries;
    bool per_domain;
    std::vector<const char*> absent;
  } cases[] = {
      {"no certificate read",
       {Entry("a.example", {FC::kCertMissing})},
       true,
       {"earliest_expiry", "domain_expiry"}},
      {"no entries", {}, true, {"earliest_expiry", "domain_"}},
      {"not asked for", {Entry("a.example", {}, 30)}, false, {"domain_"}},
  };
  for (const Case& c : cases) {
    const std::string out =
        FormatPrometheus(Summary(c.entries), Facts(c.per_domain));
    for (const char* name : c.absent) {
      EXPECT_THAT(out, Not(HasSubstr(name))) << c.name;
    }
    // What is always there.
    EXPECT_THAT(out, HasSubstr("wardenhall_ssl_check_entries{status=\"ok\"}"))
        << c.name;
    EXPECT_THAT(out, HasSubstr(kRunTime)) << c.name;
  }
}

TEST(FormatPrometheusTest, DomainLabelValueEscapedAndKeyTextHidden) {
  struct Case {
    const char* name;
    std::string domain;
    std::string want;  // the label value as written
  } cases[] = {
      {"backslash", "a\\b", "a\\\\b"},
      {"double quote", "a\"b", "a\\\"b"},
      {"newline", "a\nb", "a\\nb"},
      {"lone byte",
       "a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"truncated sequence", "a\xe2\x82", "a\uFFFD\uFFFD"},
      {"overlong form", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"valid UTF-8",
       "b\xc3\xbc"
       "cher.example",
       "b\xc3\xbc"
       "cher.example"},
      {"other bytes", "a|b\tc\rd}e", "a|b\tc\rd}e"},
      // Key text where a name belongs never reaches the file.
      {"base64 run", "k MIIEvQIBADANBgkqhkiG9w0BAQEFAASC",
       "k <32 bytes, not shown>"},
      {"longer than a host name", std::string(254, 'a'),
       "<254 bytes, not shown>"},
  };
  for (const Case& c : cases) {
    const std::string out =
        FormatPrometheus(Summary({Entry(c.domain, {})}), Facts(true));
    EXPECT_THAT(out,
                HasSubstr("\nwardenhall_ssl_check_domain_status{domain=\"" +
                          c.want + "\"} 0\n"))
        << c.name;
  }
}

// One HELP and one TYPE per family, before its samples; every line is a
// comment or a sample of the family last typed.
TEST(FormatPrometheusTest, EveryFamilyIsDescribedOnceBeforeItsSamples) {
  RunSummary summary = ExampleRun();
  summary.Add(Entry("x\"y\nz.example", {FC::kUntrusted}, 40));
  for (const std::string& out : {FormatPrometheus(summary, Facts(true)),
                                 FormatPrometheusUnknown(Facts())}) {
    std::set<std::string> families;
    std::string current;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("# HELP ")) {
        current = line.substr(7, line.find(' ', 7) - 7);
        EXPECT_TRUE(families.insert(current).second) << line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "# TYPE " + current + " gauge");
        continue;
      }
      EXPECT_THAT(line, StartsWith(current)) << line;
      const std::string name = line.substr(0, line.find_first_of("{ "));
      EXPECT_EQ(name, current) << line;
    }
    EXPECT_EQ(out.back(), '\n');
  }
}

constexpr char kTarget[] = "/t/ssl_check.prom";

class WriteTextfileTest : public ::testing::Test {
 protected:
  void SetUp() override { fs_.files[kTarget] = "old\n"; }

  MemoryFileSystem fs_;
};

TEST_F(WriteTextfileTest, ReplacesTheFileWithMode0644) {
  ASSERT_TRUE(WriteTextfile(fs_, kTarget, "new\n").has_value());

  const std::string tmp = fs_.created;
  EXPECT_TRUE(cache_file::IsTemporaryName(tmp.substr(3), "ssl_check.prom"))
      << tmp;
  EXPECT_THAT(fs_.calls,
              ElementsAre("readdir /t", "create " + tmp, "write " + tmp,
                          "sync " + tmp, "fchmod " + tmp, "close " + tmp,
                          "rename " + tmp + " " + kTarget, "syncdir /t"));
  EXPECT_EQ(fs_.files,
            (std::map<std::string, std::string>{{kTarget, "new\n"}}));
  EXPECT_EQ(fs_.modes[kTarget], 0644u);
  EXPECT_THAT(fs_.owners, IsEmpty());
}

TEST_F(WriteTextfileTest, FailureNamesTheFileAndLeavesNoTemporary) {
  struct Case {
    const char* op;  // the failing call, a MemoryFileSystem fault
    int errnum;
    std::string want;     // "TMP" stands for the temporary path
    const char* content;  // of the target afterwards
  } cases[] = {
      {"create", EACCES, "open TMP: Permission denied", "old\n"},
      {"write", ENOSPC, "write TMP: No space left on device", "old\n"},
      {"sync", EIO, "sync TMP: Input/output error", "old\n"},
      {"fchmod", EPERM, "chmod TMP: Operation not permitted", "old\n"},
      {"close", EIO, "close TMP: Input/output error", "old\n"},
      {"rename", EXDEV,
       "rename TMP /t/ssl_check.prom: Invalid cross-device link", "old\n"},
      // The new file is in place but may not survive a crash.
      {"syncdir", EIO, "sync /t: Input/output error", "new\n"},
  };
  for (const Case& c : cases) {
    fs_ = MemoryFileSystem();
    SetUp();
    fs_.faults[c.op] = {c.errnum};

    wh::Status st = WriteTextfile(fs_, kTarget, "new\n");

    ASSERT_FALSE(st.has_value()) << c.op;
    std::string want = "write /t/ssl_check.prom: " + c.want;
    if (size_t at = want.find("TMP"); at != std::string::npos) {
      want.replace(at, 3, fs_.created);
    }
    EXPECT_EQ(st.error().message(), want) << c.op;
    EXPECT_EQ(fs_.files,
              (std::map<std::string, std::string>{{kTarget, c.content}}))
        << c.op;
  }
}

TEST_F(WriteTextfileTest, PathThatIsNoPathTextIsShownAsItsLength) {
  fs_.faults["create"] = {EACCES};
  wh::Status st = WriteTextfile(fs_, "/t/a\nb.prom", "new\n");
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              StartsWith("write <11 bytes, not shown>: open "));
}

// On the disk: the mode is set through the descriptor whatever the umask,
// a failed rename leaves no temporary file, and one a killed run left is
// removed.
TEST(WriteTextfileOnDiskTest, LandsWithMode0644WhateverTheUmask) {
  TempDir dir;
  ScopedUmask mask(077);
  const std::string target = dir.Path("ssl_check.prom");

  ASSERT_TRUE(WriteTextfile(HostFileSystem(), target, "a 1\n").has_value());

  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadFileText(target), "a 1\n");
  EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("ssl_check.prom"));
}

TEST(WriteTextfileOnDiskTest, FailedRenameLeavesNoTemporary) {
  TempDir dir;
  // A directory that is not empty cannot be renamed over.
  dir.Write("ssl_check.prom/keep", "x");
  const std::string target = dir.Path("ssl_check.prom");

  wh::Status st = WriteTextfile(HostFileSystem(), target, "a 1\n");

  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(),
              StartsWith("write " + target + ": rename "));
  EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("ssl_check.prom"));
  EXPECT_EQ(ReadFileText(dir.Path("ssl_check.prom/keep")), "x");
}

TEST(WriteTextfileOnDiskTest, RemovesTheTemporaryAKilledRunLeft) {
  TempDir dir;
  const std::string target = dir.Path("ssl_check.prom");
  const std::string leftover = cache_file::TemporaryName(target);
  dir.Write(leftover.substr(dir.path().size() + 1), "half");
  CaptureLog log;

  ASSERT_TRUE(WriteTextfile(HostFileSystem(), target, "a 1\n").has_value());

  EXPECT_THAT(ListDirNames(dir.path()), ElementsAre("ssl_check.prom"));
  EXPECT_THAT(log.lines,
              ElementsAre("removed leftover temporary file " + leftover));
}

}  // namespace
}  // namespace wh::check
