/*
 * Checks the cPanel adapter against an in-memory file system and a fake command runner, so no
 * installed panel is needed. Constructing the adapter runs the version command, and the major
 * version found there selects the older or newer file layout used by later calls. The tests then
 * ask for the panel's own certificate, the users' certificates and the last change time, comparing
 * results and log lines. Log capture starts before construction where the probe's messages matter
 * and after it where they would be noise.
 */
#include "panel/cpanel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "panel/panel_fakes.h"
#include "reporting/breadcrumb_writer.h"
#include "reporting/report_client.h"
#include "reporting/reporter.h"
#include "support/capture_log.h"
#include "support/memory_file_system.h"
#include "support/openssl_cert.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using testing::CaptureLog;
using testing::FakeCommandRunner;
using testing::MemoryFileSystem;

// The directory above the file is the user, and the _SSL.cache ending marks the file as a record
// to read.
constexpr char kUserRecord[] =
    "/var/cpanel/userdata/alice/example.com_SSL.cache";

WallTime At(int64_t sec, int32_t nsec = 0) { return WallTime{sec, nsec}; }

// A cPanel adapter of the given major version over `fs`.
std::unique_ptr<CPanel> InstalledCPanel(MemoryFileSystem& fs,
                                        const std::string& version) {
  // The runner and reporter end with this function, so nothing the tests call later may depend on
  // them. `fs` belongs to the caller and must outlive the panel, which reads it on later calls.
  FakeCommandRunner runner = FakeCommandRunner::Printing(version + "\n");
  reporting::Reporter no_reports;
  auto panel = std::make_unique<CPanel>(fs, runner, no_reports);
  EXPECT_TRUE(panel->IsInstalled()) << version;
  return panel;
}

// Versions up to 66 use the older index and 67 onwards the newer one, so both sides of the border
// are listed. When the probe fails, the version stays 0 and the older path is reported. Only
// output that cannot be parsed is logged; a failing or missing command is silent. The "too large"
// number has 20 digits, more than int64_t can hold.
TEST(CPanelProbeTest, ParsesMajorVersionAndPicksLayout) {
  struct Case {
    const char* name;
    Result<CommandOutput> reply;
    bool installed;
    int64_t version;
    std::string ssl_cache_path;
    std::vector<std::string> log;
  } cases[] = {
      {"four-part version",
       FakeCommandRunner::Printing("11.110.0.5\n").reply,
       true,
       11,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {}},
      {"build text",
       FakeCommandRunner::Printing("110.0 (build 5)\n").reply,
       true,
       110,
       "/var/cpanel/ssl/apache_tls/.index.sqlite",
       {}},
      {"66 is the older layout",
       FakeCommandRunner::Printing("66.0.1").reply,
       true,
       66,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {}},
      {"67 is the newer layout",
       FakeCommandRunner::Printing("67").reply,
       true,
       67,
       "/var/cpanel/ssl/apache_tls/.index.sqlite",
       {}},
      {"version after a word on a later line",
       FakeCommandRunner::Printing("cPanel\nversion 94.0.4\n").reply,
       true,
       94,
       "/var/cpanel/ssl/apache_tls/.index.sqlite",
       {}},
      {"leading dot",
       FakeCommandRunner::Printing("v.5\n").reply,
       false,
       0,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {"unable to parse version: .5"}},
      {"no digit",
       FakeCommandRunner::Printing("abc\n").reply,
       false,
       0,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {"unable to parse version: "}},
      {"too large",
       FakeCommandRunner::Printing("99999999999999999999.1").reply,
       false,
       0,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {"unable to parse version: 99999999999999999999.1"}},
      {"command fails",
       FakeCommandRunner::Printing("110.0\n", 1).reply,
       false,
       0,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {}},
      {"command missing",
       Error::NotFound("fork/exec /usr/local/cpanel/cpanel: "
                       "No such file or directory"),
       false,
       0,
       "/var/cpanel/ssl/installed/ssl.db.cache",
       {}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    FakeCommandRunner runner;
    runner.reply = c.reply;
    // Must exist before the panel, whose constructor runs the probe and logs from it.
    CaptureLog log;
    reporting::Reporter no_reports;
    CPanel panel(fs, runner, no_reports);
    // Checked before any method is called: the constructor alone runs the command, and exactly
    // once.
    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{
                                {"/usr/local/cpanel/cpanel", "-V"}}))
        << c.name;
    EXPECT_EQ(panel.IsInstalled(), c.installed) << c.name;
    EXPECT_EQ(panel.version(), c.version) << c.name;
    EXPECT_EQ(panel.SslCachePath(), c.ssl_cache_path) << c.name;
    EXPECT_EQ(log.lines, c.log) << c.name;
    EXPECT_EQ(panel.Name(), "cPanel") << c.name;
    EXPECT_EQ(panel.GetInterval(), std::chrono::seconds(30)) << c.name;
  }
}

TEST(CPanelProbeTest, MajorVersionTakesOnlyLeadingAsciiDigits) {
  EXPECT_EQ(DetectMajorVersion("12abc").value(), 12);
  // A decimal digit of another script ends no run, but cannot be parsed.
  Result<int64_t> arabic = DetectMajorVersion(
      "\xD9\xA3"
      "4.1");
  ASSERT_FALSE(arabic.has_value());
  // The literal is in two pieces because a hex escape takes in all hex digits that follow; joined,
  // the 4 would become part of the escape.
  EXPECT_EQ(arabic.error().message(),
            "unable to parse version: \xD9\xA3"
            "4.1");
  // With no digit the result is empty, which is why the "no digit" case above logs a message
  // ending in a bare colon and space.
  EXPECT_EQ(FindCPanelVersion("no version here"), "");
}

TEST(CPanelProbeTest, ReportsUnparsableVersionBeforeLoggingIt) {
  auto memory = std::make_unique<reporting::MemoryReportClient>();
  // The reporter takes ownership of the client; this plain pointer stays valid as long as the
  // reporter lives.
  reporting::MemoryReportClient* client = memory.get();
  reporting::Reporter reporter(std::move(memory), std::chrono::seconds(3), 10);
  reporter.Enable();
  CaptureLog capture;
  // Log lines now pass through this writer, which stores each as a breadcrumb in the reporter.
  reporting::BreadcrumbWriter writer(&capture, reporter);
  log::SetOutput(&writer);
  log::Info("probing");

  MemoryFileSystem fs;
  FakeCommandRunner runner = FakeCommandRunner::Printing("version .5\n");
  CPanel panel(fs, runner, reporter);
  // Detach the writer before it goes out of scope, or the log would keep a pointer to a destroyed
  // object.
  log::SetOutput(nullptr);

  std::vector<reporting::Event> events = client->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "error");
  ASSERT_TRUE(events[0].exception.has_value());
  EXPECT_EQ(events[0].exception->value, "unable to parse version: .5");
  std::vector<std::string> in_report;
  for (const auto& crumb : events[0].breadcrumbs) {
    in_report.push_back(crumb.message);
  }
  // Only the earlier line is attached to the event. Were the error logged before it was reported,
  // its text would appear here as well as in the exception.
  EXPECT_EQ(in_report, std::vector<std::string>{"probing\n"});
  // The Error line went through the log writer, after the capture.
  std::vector<reporting::Breadcrumb> held = reporter.Breadcrumbs();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].message, "unable to parse version: .5\n");
}

// Certificates made by the openssl command, once for the suite.
class CPanelCertTest : public ::testing::Test {
 protected:
  // The temporary directory is gone when this returns, so the certificates are kept as text. Tests
  // place that text in the in-memory file system.
  static void SetUpTestSuite() {
    const testing::TempDir dir;
    named_ =
        testing::MakeSelfSignedCert(dir.path(), "/O=Example/CN=panel.example");
    nameless_ = testing::MakeSelfSignedCert(dir.path(), "/O=Nameless Org");
  }

  // Static because the suite setup is static and googletest creates a new fixture object for each
  // test.
  static inline std::string named_;
  static inline std::string nameless_;
};

// The name only has to end in "pem", with or without a dot, so "cert.pem.bak" is ignored despite
// being newest. Times compare down to the nanosecond, and a tie goes to the name that sorts first:
// a.pem, although b.pem is listed before it.
TEST_F(CPanelCertTest, ChoosesNewestPemFile) {
  const std::string dir = "/var/cpanel/ssl/cpanel/";
  struct Entry {
    std::string name;
    // Not used for links, whose time must come from the file they point to.
    WallTime mtime;
    const char* link_to = nullptr;  // a symbolic link to this path
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;  // chosen path, or the error text
  } cases[] = {
      {"newest wins",
       {{"a.pem", At(100)}, {"b.pem", At(300)}, {"c.pem", At(200)}},
       dir + "b.pem"},
      {"nanoseconds count",
       {{"a.pem", At(100, 2)}, {"b.pem", At(100, 1)}},
       dir + "a.pem"},
      {"equal times keep the earlier name",
       {{"b.pem", At(100)}, {"a.pem", At(100)}},
       dir + "a.pem"},
      {"backup copy ignored",
       {{"a.pem", At(100)}, {"cert.pem.bak", At(900)}},
       dir + "a.pem"},
      {"no dot needed",
       {{"a.pem", At(100)}, {"certpem", At(200)}},
       dir + "certpem"},
      {"bare pem counts", {{"pem", At(100)}}, dir + "pem"},
      {"dangling link skipped",
       {{"a.pem", At(100)}, {"z.pem", At(0), "/nowhere/cert.pem"}},
       dir + "a.pem"},
      {"link followed to its file's time",
       {{"a.pem", At(100)}, {"z.pem", At(0), "/etc/cert/real"}},
       dir + "z.pem"},
      {"file whose status fails skipped",
       {{"a.pem", At(100)}, {"locked.pem", At(900)}},
       dir + "a.pem"},
      {"no pem file",
       {{"cert.crt", At(100)}},
       "no panel's certificates were found"},
      {"directory missing",
       {},
       "open /var/cpanel/ssl/cpanel: "
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    // Present in every case as a link target. Its time of 500 beats the 100 of a.pem, so z.pem can
    // win only if the link is followed.
    fs.files["/etc/cert/real"] = named_;
    fs.mtimes["/etc/cert/real"] = At(500);
    for (const Entry& e : c.entries) {
      if (e.link_to != nullptr) {
        fs.links[dir + e.name] = e.link_to;
        continue;
      }
      fs.files[dir + e.name] = named_;
      fs.mtimes[dir + e.name] = e.mtime;
    }
    // The unreadable file has the newest time, 900, so it would be chosen if the failed status
    // were not taken as a reason to skip it.
    if (fs.files.count(dir + "locked.pem") != 0) {
      fs.failures.emplace(dir + "locked.pem",
                          Error::Io("stat " + dir + "locked.pem: denied"));
    }
    std::unique_ptr<CPanel> panel = InstalledCPanel(fs, "110.0");
    CaptureLog log;
    Result<CertPath> got = panel->GetPanelCertPath();
    // `want` is a path in the successful cases and the error text in the others, so the branch
    // decides what it is compared with.
    if (got) {
      EXPECT_EQ(got->paths, std::vector<std::string>{c.want}) << c.name;
      EXPECT_EQ(got->domain, "panel.example") << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
    // Skipped entries leave no trace in the log, nor do the two error cases.
    EXPECT_EQ(log.lines, std::vector<std::string>{}) << c.name;
  }
}

TEST_F(CPanelCertTest, NamesPanelCertificateWithoutCommonName) {
  MemoryFileSystem fs;
  const std::string path = "/var/cpanel/ssl/cpanel/mycpanel.pem";
  std::unique_ptr<CPanel> panel = InstalledCPanel(fs, "110.0");

  // Added after the panel was built: the directory is read on each call, not remembered from
  // construction.
  fs.files[path] = nameless_;
  CaptureLog log;
  Result<CertPath> first = panel->GetPanelCertPath();
  Result<CertPath> second = panel->GetPanelCertPath();
  ASSERT_TRUE(first.has_value() && second.has_value());
  for (const CertPath& got : {*first, *second}) {
    EXPECT_EQ(got.domain.substr(0, 7), "cpanel-");
    // The prefix "cpanel-" is 7 characters and the generated part 36, so the whole name has 43.
    EXPECT_EQ(got.domain.size(), 7u + 36u) << got.domain;
    EXPECT_EQ(got.paths, std::vector<std::string>{path});
  }
  // Every call makes up a new name, so it cannot serve as a lasting key for the certificate; the
  // path can.
  EXPECT_NE(first->domain, second->domain);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "using " + first->domain + " as panel's common name",
                "using " + second->domain + " as panel's common name"}));

  // A file that holds no certificate is logged, then named the same way.
  fs.files[path] = "not a certificate\n";
  // Drop the lines of the first two calls, so that only those of the next call are compared.
  log.lines.clear();
  Result<CertPath> broken = panel->GetPanelCertPath();
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->domain.substr(0, 7), "cpanel-");
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                "failed to get panel's certificate common name: "
                "error: No PEM data found",
                "using " + broken->domain + " as panel's common name"}));
}

// The result is the later of two times, that of the layout's own index and that of the panel
// certificate. An index of the other layout must not count: version 110 returns 300 even with the
// old index at 900. With neither file the answer is the zero time, not an error.
TEST_F(CPanelCertTest, LastModifiedTakesIndexAndPanelCertificate) {
  const std::string cert = "/var/cpanel/ssl/cpanel/mycpanel.pem";
  const std::string new_index = "/var/cpanel/ssl/apache_tls/.index.sqlite";
  const std::string old_index = "/var/cpanel/ssl/installed/ssl.db.cache";
  struct Case {
    const char* name;
    std::string version;
    std::map<std::string, WallTime> files;
    WallTime want;
  } cases[] = {
      {"newer layout, index newest",
       "110.0",
       {{new_index, At(300)}, {old_index, At(900)}, {cert, At(200)}},
       At(300)},
      {"newer layout, certificate newest",
       "110.0",
       {{new_index, At(300)}, {cert, At(400)}},
       At(400)},
      {"older layout reads the old index",
       "66.0",
       {{new_index, At(900)}, {old_index, At(300)}, {cert, At(200)}},
       At(300)},
      {"no panel certificate", "110.0", {{new_index, At(300)}}, At(300)},
      {"nothing to examine", "110.0", {}, WallTime::Zero()},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    for (const auto& [path, mtime] : c.files) {
      // The same certificate text serves for the index files too, as this test compares only
      // times.
      fs.files[path] = named_;
      fs.mtimes[path] = mtime;
    }
    std::unique_ptr<CPanel> panel = InstalledCPanel(fs, c.version);
    Result<WallTime> got = panel->LastModified();
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// One record gives at most one entry, and a bad record is dropped without failing the call. Quoted
// numbers such as "+1" and "01" count as 1, while 1.0, null and true are rejected with a log line
// that gives the length of the text, not the text itself. A missing ssl or servername is skipped
// silently.
TEST(CPanelUserCertsTest, ReadsOneRecordFile) {
  const std::string read_error = "failed to read file " +
                                 std::string(kUserRecord) +
                                 ": open: permission denied";
  const std::string unmarshal =
      "failed to unmarshal file " + std::string(kUserRecord) + ": ";
  // The newer layout builds this path from the server name; the "/c" given in the first record is
  // ignored. The older layout returns the record's own paths as key, certificate, then CA if there
  // is one, and makes no entry without a certificate.
  const std::vector<std::string> combined = {
      "/var/cpanel/ssl/apache_tls/example.com/combined"};
  struct Case {
    const char* name;
    std::string version;
    std::string record;                   // "" stands for an unreadable file
    std::vector<std::string> want_paths;  // empty: no entry
    std::vector<std::string> want_log;
  } cases[] = {
      {"newer layout",
       "110.0",
       R"({"servername": "example.com", "ssl": 1,
           "sslcertificatefile": "/c"})",
       combined,
       {}},
      {"ssl as quoted 1",
       "110.0",
       R"({"servername": "example.com", "ssl": "1"})",
       combined,
       {}},
      {"ssl as quoted +1",
       "110.0",
       R"({"servername": "example.com", "ssl": "+1"})",
       combined,
       {}},
      {"ssl as quoted 01",
       "110.0",
       R"({"servername": "example.com", "ssl": "01"})",
       combined,
       {}},
      {"name with capitals",
       "110.0",
       R"({"ServerName": "example.com", "SSL": 1})",
       combined,
       {}},
      {"ssl 0 skipped silently",
       "110.0",
       R"({"servername": "example.com", "ssl": 0})",
       {},
       {}},
      {"ssl missing skipped silently",
       "110.0",
       R"({"servername": "example.com"})",
       {},
       {}},
      {"servername missing skipped silently", "110.0", R"({"ssl": 1})", {}, {}},
      {"null document skipped silently", "110.0", "null", {}, {}},
      {"ssl 1.0",
       "110.0",
       R"({"servername": "example.com", "ssl": 1.0})",
       {},
       {unmarshal + R"("ssl": invalid integer <3 bytes, not shown>)"}},
      {"ssl null",
       "110.0",
       R"({"servername": "example.com", "ssl": null})",
       {},
       {unmarshal + R"("ssl": invalid integer <4 bytes, not shown>)"}},
      {"ssl true",
       "110.0",
       R"({"servername": "example.com", "ssl": true})",
       {},
       {unmarshal + R"("ssl": invalid integer <4 bytes, not shown>)"}},
      {"servername as number",
       "110.0",
       R"({"servername": 7, "ssl": 1})",
       {},
       {unmarshal + R"("servername": expected a string, got number)"}},
      {"not JSON",
       "110.0",
       "ssl=1",
       {},
       {unmarshal + "parse error at line 1, column 1: syntax error while "
                    "parsing value - invalid literal"}},
      {"unreadable", "110.0", "", {}, {read_error}},
      {"older layout with CA",
       "66.0",
       R"({"servername": "example.com", "ssl": 1,
           "sslcertificatekeyfile": "/k", "sslcertificatefile": "/c",
           "sslcacertificatefile": "/ca"})",
       {"/k", "/c", "/ca"},
       {}},
      {"older layout without CA",
       "66.0",
       R"({"servername": "example.com", "ssl": 1,
           "sslcertificatekeyfile": "/k", "sslcertificatefile": "/c"})",
       {"/k", "/c"},
       {}},
      {"older layout without certificate",
       "66.0",
       R"({"servername": "example.com", "ssl": 1,
           "sslcertificatekeyfile": "/k"})",
       {},
       {}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[kUserRecord] = c.record;
    // The file stays in the listing but cannot be opened, so the failure occurs while reading it
    // and not while searching.
    if (c.record.empty()) {
      fs.failures.emplace(kUserRecord, Error::Io("open: permission denied"));
    }
    std::unique_ptr<CPanel> panel = InstalledCPanel(fs, c.version);
    CaptureLog log;
    Result<std::vector<CertPath>> got = panel->GetUserCertsPath();
    ASSERT_TRUE(got.has_value()) << c.name;
    std::vector<CertPath> want;
    // With no expected paths the whole list must be empty, not hold an entry without paths.
    if (!c.want_paths.empty()) want.push_back({"example.com", c.want_paths});
    EXPECT_EQ(*got, want) << c.name;
    EXPECT_EQ(log.lines, c.want_log) << c.name;
  }
}

TEST(CPanelUserCertsTest, ListsRecordsByUserThenFileAndGoesOnAfterErrors) {
  MemoryFileSystem fs;
  // The first raw string ends at the parenthesis and quote after the servername's opening quote,
  // so `domain` lands inside the JSON string.
  auto record = [](const std::string& domain) {
    return R"({"servername": ")" + domain + R"(", "ssl": 1})";
  };
  fs.files["/var/cpanel/userdata/bob/b.example_SSL.cache"] = record("b.bob");
  fs.files["/var/cpanel/userdata/bob/a.example_SSL.cache"] = record("a.bob");
  // Cut-off JSON in alice's directory: it must cost one log line and neither her other record nor
  // bob's.
  fs.files["/var/cpanel/userdata/alice/z.example_SSL.cache"] = "{";
  fs.files["/var/cpanel/userdata/alice/y.example_SSL.cache"] =
      record("y.alice");
  // These three hold valid records but must not be read: one lacks the _SSL part, one has another
  // name altogether, and one lies outside any user's directory. If picked up, they would show as
  // the domain "no".
  fs.files["/var/cpanel/userdata/alice/y.example.cache"] = record("no");
  fs.files["/var/cpanel/userdata/alice/main"] = record("no");
  fs.files["/var/cpanel/userdata/nobody_SSL.cache"] = record("no");
  std::unique_ptr<CPanel> panel = InstalledCPanel(fs, "110.0");

  CaptureLog log;
  Result<std::vector<CertPath>> got = panel->GetUserCertsPath();
  ASSERT_TRUE(got.has_value());
  std::vector<std::string> domains;
  for (const CertPath& entry : *got) domains.push_back(entry.domain);
  EXPECT_EQ(domains, (std::vector<std::string>{"y.alice", "a.bob", "b.bob"}));
  ASSERT_EQ(log.lines.size(), 1u);
  // Searching backwards from position 0 finds the text only at the start, so this is a prefix
  // test. The rest of the parser's message is left open.
  EXPECT_EQ(log.lines[0].rfind(
                "failed to unmarshal file "
                "/var/cpanel/userdata/alice/z.example_SSL.cache: parse error",
                0),
            0u)
      << log.lines[0];

  // Without any user data the call succeeds with an empty list.
  MemoryFileSystem empty;
  std::unique_ptr<CPanel> bare = InstalledCPanel(empty, "110.0");
  EXPECT_EQ(bare->GetUserCertsPath().value(), std::vector<CertPath>{});
}

}  // namespace
}  // namespace wh
