/*
 * Checks the DirectAdmin panel from its build options up to the certificates it lists. The
 * webserver option decides whether the panel is supported and which per-user configuration is
 * scanned; the main configuration names the panel's own certificate. Most tests keep these files
 * in memory and pass in a function that answers the option, so a case needs no installed panel.
 * Log lines are captured, because some failures are logged while the call still succeeds.
 */
#include "panel/directadmin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "panel/panel_fakes.h"
#include "support/capture_log.h"
#include "support/memory_file_system.h"
#include "support/openssl_cert.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using testing::CaptureLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::MemoryFileSystem;

constexpr char kUsers[] = "/usr/local/directadmin/data/users";

// Builds a reader that answers with a fixed value and also checks the question, so each test using
// it confirms that the panel asks for "webserver" in the build options file. The lambda keeps its
// own copy of value, which would otherwise end with this call.
BuildOptionReadFn Webserver(std::string value) {
  return [value](const std::string& path, const std::string& key) {
    EXPECT_EQ(path, kDaBuildOptions);
    EXPECT_EQ(key, "webserver");
    return Result<std::string>(value);
  };
}

// A line is trimmed, then must begin with the key directly followed by "=". What follows is
// returned untouched, so "webserver= Apache=x" gives " Apache=x", with its leading space and
// second "=". The line of 70000 characters ends the search with the ordinary "not found" error,
// even though the key stands on the next line.
TEST(DirectAdminTest, ReadBuildOptionTakesTheFirstLineGivingTheKey) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // "!" + message: the error
  } cases[] = {
      {"plain", "php1_release=8.2\nwebserver=apache\n", "apache"},
      {"trimmed line", "  webserver=nginx_apache \t\r\n", "nginx_apache"},
      {"first of two wins", "webserver=openlitespeed\nwebserver=apache\n",
       "openlitespeed"},
      {"value kept as written", "webserver= Apache=x\n", " Apache=x"},
      {"empty value", "webserver=\n", ""},
      {"space before =", "webserver =apache\n", "!key \"webserver\" not found"},
      {"key must start the line", "#webserver=apache\nxwebserver=a\n",
       "!key \"webserver\" not found"},
      {"case matters", "WEBSERVER=apache\n", "!key \"webserver\" not found"},
      {"a line too long ends the search",
       std::string(70000, '#') + "\nwebserver=apache\n",
       "!key \"webserver\" not found"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[kDaBuildOptions] = c.text;
    Result<std::string> value =
        ReadBuildOption(fs, kDaBuildOptions, "webserver");
    // Folds value and error into one string, with "!" marking an error, so a single comparison
    // covers both outcomes.
    std::string got = value ? *value : "!" + value.error().message();
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A missing file is a different error from a missing key: it carries the path and the system's
  // reason.
  MemoryFileSystem empty;
  Result<std::string> missing =
      ReadBuildOption(empty, kDaBuildOptions, "webserver");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "open /usr/local/directadmin/custombuild/options.conf: No such "
            "file or directory");
}

// nginx_apache counts as apache, while nginx alone is not supported. Values are compared exactly,
// so "Apache" and " apache" fail; the message for the latter has two spaces, one of them from the
// value.
TEST(DirectAdminTest, WebserverPicksTheEnvironment) {
  struct Case {
    std::string value;
    std::string env;  // "!" + message: the error
    std::string label;
  } cases[] = {
      {"apache", "apache", "DirectAdmin (apache)"},
      {"nginx_apache", "apache", "DirectAdmin (apache)"},
      {"openlitespeed", "openlitespeed", "DirectAdmin (openlitespeed)"},
      {"nginx", "!webserver not supported: nginx", "no DirectAdmin"},
      {"Apache", "!webserver not supported: Apache", "no DirectAdmin"},
      {" apache", "!webserver not supported:  apache", "no DirectAdmin"},
  };
  for (const Case& c : cases) {
    Result<std::string> env = DetectWebserver(Webserver(c.value));
    EXPECT_EQ(env ? *env : "!" + env.error().message(), c.env) << c.value;
    CaptureLog log;
    MemoryFileSystem fs;
    DirectAdmin panel(fs, Webserver(c.value));
    EXPECT_EQ(panel.Name(), c.label) << c.value;
    // The panel counts as installed exactly when its webserver is supported.
    EXPECT_EQ(panel.IsInstalled(), c.env[0] != '!') << c.value;
    EXPECT_EQ(panel.GetInterval(), std::chrono::seconds(60));
    // An unsupported webserver is an ordinary answer here and must not be logged.
    EXPECT_THAT(log.lines, IsEmpty()) << c.value;
  }
  MemoryFileSystem fs;
  // This reader fails to open its file, and that failure must read as "not installed".
  DirectAdmin no_options(fs, [](const std::string& path, const std::string&) {
    return ReadBuildOption(HostFileSystem(), "/nonexistent" + path, "x");
  });
  EXPECT_FALSE(no_options.IsInstalled());
}

// One ssl=1 line is enough, even with ssl=0 after it, while for paths the last line wins. A line
// sets one thing: "ssl=1 cacert=/ignored.pem" counts for ssl, so the cacert from the line before
// it stays. Without ssl=1 or without a key path the call fails.
TEST(DirectAdminTest, PanelCertificateFromTheMainConfiguration) {
  const testing::TempDir dir;
  const std::string cert =
      testing::MakeSelfSignedCert(dir.path(), "/O=Hosting/CN=server.example");

  struct Case {
    const char* name;
    std::string conf;
    // Order is key, certificate, root certificate. The third place is always there and holds an
    // empty string when no root is configured.
    std::vector<std::string> want_paths;  // empty: "not enough data"
  } cases[] = {
      {"no root certificate",
       "ssl=1\ncacert=/conf/cacert.pem\ncakey=/conf/cakey.pem\n",
       {"/conf/cakey.pem", "/conf/cacert.pem", ""}},
      {"spaces, capitals and CRLF",
       "SSL = 1\r\nCaCert = /conf/cacert.pem\r\nCAKEY=/conf/cakey.pem\r\n"
       "carootcert=/conf/root.pem\r\n",
       {"/conf/cakey.pem", "/conf/cacert.pem", "/conf/root.pem"}},
      {"ssl=0 later does not switch it off",
       "ssl=1\ncacert=/conf/cacert.pem\ncakey=/conf/cakey.pem\nssl=0\n",
       {"/conf/cakey.pem", "/conf/cacert.pem", ""}},
      {"the last path line wins, comments are skipped",
       "ssl=1\ncacert=/old.pem\ncakey=/conf/cakey.pem\n"
       "#cacert=/commented.pem\n cacert=/conf/cacert.pem\n",
       {"/conf/cakey.pem", "/conf/cacert.pem", ""}},
      {"first matching setting only: ssl before cacert on one line",
       "cacert=/conf/cacert.pem\nssl=1 cacert=/ignored.pem\n"
       "cakey=/conf/cakey.pem\n",
       {"/conf/cakey.pem", "/conf/cacert.pem", ""}},
      {"ssl off",
       "ssl=0\ncacert=/conf/cacert.pem\ncakey=/conf/cakey.pem\n",
       {}},
      {"commented ssl", "#ssl=1\ncacert=/conf/cacert.pem\ncakey=/k.pem\n", {}},
      {"no key", "ssl=1\ncacert=/conf/cacert.pem\n", {}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[kDaConf] = c.conf;
    // Stored as file contents, from which the name server.example is read. The key file is never
    // created, so the call must not depend on its being there.
    fs.files["/conf/cacert.pem"] = cert;
    DirectAdmin panel(fs, Webserver("apache"));
    Result<CertPath> got = panel.GetPanelCertPath();
    if (c.want_paths.empty()) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), "not enough data") << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, (CertPath{"server.example", c.want_paths})) << c.name;
  }

  // An unreadable certificate is logged and a name is made.
  MemoryFileSystem fs;
  fs.files[kDaConf] = "ssl=1\ncacert=/missing.pem\ncakey=/k.pem\n";
  DirectAdmin panel(fs, Webserver("apache"));
  CaptureLog log;
  Result<CertPath> made = panel.GetPanelCertPath();
  ASSERT_TRUE(made.has_value());
  // The made-up name ends in 36 hex digits and dashes that the test cannot know beforehand, so the
  // expected log line below is built from the result.
  EXPECT_THAT(made->domain, MatchesRegex("directadmin-[0-9a-f-]{36}"));
  EXPECT_THAT(log.lines,
              ElementsAre("failed to get panel's certificate common name: "
                          "open /missing.pem: No such file or directory",
                          "using " + made->domain + " as panel's common name"));

  // The same panel object succeeded a moment ago, so this shows that the configuration is read
  // again on each call and not remembered.
  fs.files.erase(kDaConf);
  EXPECT_EQ(panel.GetPanelCertPath().error().message(),
            "open /usr/local/directadmin/conf/directadmin.conf: No such file "
            "or directory");
}

// One user's unreadable file costs that user's certificates alone: the scan logs it and still
// returns the others. Results are expected with alice before bob, although bob's file is added
// first.
TEST(DirectAdminTest, ScansEveryUsersFileAndWatchesThem) {
  MemoryFileSystem fs;
  const std::string alice = std::string(kUsers) + "/alice/openlitespeed.conf";
  const std::string bob = std::string(kUsers) + "/bob/openlitespeed.conf";
  const std::string carol = std::string(kUsers) + "/carol/openlitespeed.conf";
  fs.files[bob] =
      "virtualHost b {\n vhDomain b.example\n vhssl {\n  keyFile /b.key\n"
      "  certFile /b.crt\n }\n}\n";
  fs.files[alice] =
      "virtualHost a {\n vhDomain a.example\n vhssl {\n  keyFile /a.key\n"
      "  certFile /a.crt\n }\n}\n";
  // Belongs to the other environment. With openlitespeed chosen it must be ignored, so
  // apache.example may not appear in the result.
  fs.files[std::string(kUsers) + "/alice/httpd.conf"] =
      "<VirtualHost *:443>\nServerName apache.example\n"
      "SSLCertificateFile /x\n</VirtualHost>\n";
  // Reading carol's file fails with "Permission denied", while the entry added next makes the file
  // exist for the scan.
  fs.failures.emplace(carol, Error::FromErrno("open " + carol, EACCES));
  fs.files[carol] = "";
  fs.mtimes[alice] = WallTime{1700000000, 0};
  // Same first field as alice's time but a larger second one, so the expected newest time below
  // depends on both fields being compared.
  fs.mtimes[bob] = WallTime{1700000000, 7};
  DirectAdmin panel(fs, Webserver("openlitespeed"));

  CaptureLog log;
  Result<std::vector<CertPath>> certs = panel.GetUserCertsPath();
  ASSERT_TRUE(certs.has_value());
  // Each entry holds two paths, key and certificate, with no place for a root certificate as in
  // the panel's own entry.
  EXPECT_EQ(*certs,
            (std::vector<CertPath>{{"a.example", {"/a.key", "/a.crt"}},
                                   {"b.example", {"/b.key", "/b.crt"}}}));
  EXPECT_THAT(log.lines,
              ElementsAre("failed to read file " + carol + ": open " + carol +
                          ": Permission denied"));

  // The per-user files are sources; so are the panel's own files once the
  // main configuration names them (an empty root certificate path is
  // skipped).
  EXPECT_EQ(*panel.LastModified(), (WallTime{1700000000, 7}));
  // Until now the main configuration did not exist, and LastModified still gave an answer.
  fs.files[kDaConf] = "ssl=1\ncacert=/conf/ca.pem\ncakey=/conf/key.pem\n";
  fs.files["/conf/key.pem"] = "key";
  fs.mtimes["/conf/key.pem"] = WallTime{1800000000, 0};
  // The key file is now the newest source. /conf/ca.pem is named but was never created, and that
  // must not make the call fail.
  EXPECT_EQ(*panel.LastModified(), (WallTime{1800000000, 0}));
}

}  // namespace
}  // namespace wh
