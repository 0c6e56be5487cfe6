/*
 * Drives Plesk with a scripted panel command and an in-memory file system, then compares the
 * entries, times, errors and log lines that come back. The first tests hand one command reply to
 * Plesk or IsNginxUsed and check how it is read. The later ones take a panel already settled on
 * nginx from NginxPlesk, fill the file system with Block texts or certificates and query the
 * panel. They go on changing the files between calls, so a result frozen at the first call would
 * fail them.
 */
#include "panel/plesk.h"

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

constexpr char kNginxDir[] = "/etc/nginx/plesk.conf.d";

// A normal exit leaves `term_signal` at 0; the cases for a killed command pass exit code -1
// together with signal 9.
CommandOutput Output(std::string out, int exit_code = 0, std::string err = "",
                     int term_signal = 0) {
  CommandOutput output;
  output.out = std::move(out);
  output.err = std::move(err);
  output.exit_code = exit_code;
  output.term_signal = term_signal;
  return output;
}

// A panel command that answers with `reply` and records its arguments.
PleskCommand Answering(Result<CommandOutput> reply,
                       std::vector<std::vector<std::string>>* calls) {
  // `reply` is copied into the closure, so each run gives the same answer. `calls` stays a plain
  // pointer: the vector must outlive the last run of the command.
  return [reply, calls](const std::vector<std::string>& args) {
    calls->push_back(args);
    return reply;
  };
}

// Gives a panel whose environment is already known to be nginx. The recorder points at the local
// `calls`, so the command has to run before this function returns. Asking for env() here sees to
// that, and the probe test shows that one run serves the later queries too.
std::unique_ptr<Plesk> NginxPlesk(MemoryFileSystem& fs) {
  std::vector<std::vector<std::string>> calls;
  auto panel =
      std::make_unique<Plesk>(fs, Answering(Output("Enabled\n"), &calls), "");
  EXPECT_EQ(panel->env(), "nginx");
  return panel;
}

// The path is written in quotes, while the expected entries hold it bare, so each use also checks
// that the quotes are stripped.
std::string Block(const std::string& domain, const std::string& cert) {
  return "server {\n\tlisten 10.0.0.1:443 ssl;\n\tserver_name " + domain +
         ";\n\tssl_certificate \"" + cert + "\";\n}\n";
}

// Four queries on one panel must cost a single command run. Exit status 1 alone does not mean that
// nginx is off: with the text about nginx not being installed the panel falls back to Apache, with
// "Unknown command" it counts as no Plesk.
TEST(PleskProbeTest, PicksTheEnvironmentFromNginxStateAndDistribution) {
  struct Case {
    const char* name;
    Result<CommandOutput> reply;
    const char* os_id;
    std::string env;
    std::string label;
  } cases[] = {
      {"enabled, padded", Output("  Enabled \n"), "centos", "nginx",
       "Plesk (nginx)"},
      {"disabled on debian", Output("Disabled\n"), "debian", "apache_debian",
       "Plesk (apache on debian/ubuntu)"},
      {"disabled on ubuntu", Output("disabled"), "ubuntu", "apache_debian",
       "Plesk (apache on debian/ubuntu)"},
      {"disabled elsewhere", Output("Disabled\n"), "almalinux", "apache_centos",
       "Plesk (apache on centos/tm)"},
      {"disabled, no identity", Output("Disabled\n"), "", "apache_centos",
       "Plesk (apache on centos/tm)"},
      {"nginx component not installed",
       Output("", 1, "Nginx is not installed on this server\n"), "ubuntu",
       "apache_debian", "Plesk (apache on debian/ubuntu)"},
      {"fails with another message", Output("", 1, "Unknown command\n"),
       "ubuntu", "", "no Plesk"},
      {"killed by a signal", Output("", -1, "", 9), "ubuntu", "", "no Plesk"},
      {"not installed, but ended at its time limit",
       [] {
         // The error text alone would pass for a server without nginx. Because the run was cut off
         // at its time limit, the answer must still be no Plesk.
         CommandOutput out = Output("", -1, "nginx not installed", 9);
         out.timed_out = true;
         return out;
       }(),
       "ubuntu", "", "no Plesk"},
      {"missing command",
       Error::NotFound("fork/exec /usr/sbin/plesk: No such file or directory"),
       "ubuntu", "", "no Plesk"},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    MemoryFileSystem fs;
    std::vector<std::vector<std::string>> calls;
    Plesk panel(fs, Answering(c.reply, &calls), c.os_id);
    EXPECT_EQ(panel.env(), c.env) << c.name;
    EXPECT_EQ(panel.IsInstalled(), !c.env.empty()) << c.name;
    EXPECT_EQ(panel.Name(), c.label) << c.name;
    // The interval is 30 seconds even in the cases where no Plesk is found.
    EXPECT_EQ(panel.GetInterval(), std::chrono::seconds(30)) << c.name;
    EXPECT_THAT(calls, ElementsAre(ElementsAre("sbin", "nginxmng", "-s")))
        << c.name;
    // A server without Plesk is an ordinary outcome, so even a missing command must not write to
    // the log.
    EXPECT_THAT(log.lines, IsEmpty()) << c.name;
  }
}

TEST(PleskProbeTest, OtherFailuresCarryTheStandardError) {
  std::vector<std::vector<std::string>> calls;
  // Exit status 3 says nothing about nginx, so the caller gets an error, not false. The blanks and
  // the line feed around the text are trimmed.
  Result<bool> used = IsNginxUsed(Answering(
      Output("", 3, "  Unable to connect to the database\n"), &calls));
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().message(),
            "exit status 3: Unable to connect to the database");
}

// One bad file costs only its own entries: it is logged and the scan goes on. Within a directory
// the files come in name order, so a.example precedes b.example although it was added later.
TEST(PleskTest, ScansBothDirectoriesThenTheServerConfiguration) {
  MemoryFileSystem fs;
  fs.files[std::string(kNginxDir) + "/vhosts/b.example.conf"] =
      Block("b.example", "/certs/b") + Block("same.example", "/certs/s1");
  fs.files[std::string(kNginxDir) + "/vhosts/a.example.conf"] =
      Block("a.example", "/certs/a");
  // The name ends in .bak, not .conf, so this block must not show up, nor any log line about it.
  fs.files[std::string(kNginxDir) + "/vhosts/a.example.conf.bak"] =
      Block("backup.example", "/certs/old");
  // The block before the long line is well formed, but 70000 bytes exceed the limit of 65535, and
  // the whole file is dropped with it.
  fs.files[std::string(kNginxDir) + "/vhosts/broken.conf"] =
      Block("lost.example", "/certs/lost") + std::string(70000, 'x') + "\n";
  // The same domain as in vhosts with another certificate: both entries are kept, since domains
  // are not merged across files.
  fs.files[std::string(kNginxDir) + "/ip_default/10.0.0.1.conf"] =
      Block("same.example", "/certs/s2");
  fs.failures.emplace(
      std::string(kNginxDir) + "/ip_default/locked.conf",
      Error::FromErrno("open /etc/nginx/plesk.conf.d/ip_default/locked.conf",
                       EACCES));
  fs.files[std::string(kNginxDir) + "/ip_default/locked.conf"] = "";
  std::unique_ptr<Plesk> panel = NginxPlesk(fs);

  CaptureLog log;
  Result<std::vector<CertPath>> certs = panel->GetUserCertsPath();

  ASSERT_TRUE(certs.has_value()) << certs.error().message();
  EXPECT_EQ(*certs, (std::vector<CertPath>{{"a.example", {"/certs/a"}},
                                           {"b.example", {"/certs/b"}},
                                           {"same.example", {"/certs/s1"}},
                                           {"same.example", {"/certs/s2"}}}));
  EXPECT_THAT(
      log.lines,
      ElementsAre(
          "failed to parse file /etc/nginx/plesk.conf.d/vhosts/broken.conf: "
          "line too long: more than 65535 bytes before its line feed",
          "failed to read file /etc/nginx/plesk.conf.d/ip_default/locked.conf: "
          "open /etc/nginx/plesk.conf.d/ip_default/locked.conf: Permission "
          "denied",
          "failed to read file /etc/nginx/plesk.conf.d/server.conf: open "
          "/etc/nginx/plesk.conf.d/server.conf: No such file or directory"));

  // Once it exists, the server configuration comes last.
  fs.files[std::string(kNginxDir) + "/server.conf"] =
      Block("host.example", "/certs/host");
  // The same panel object scans again and picks up the new file: the four entries from before plus
  // one.
  certs = panel->GetUserCertsPath();
  ASSERT_TRUE(certs.has_value());
  ASSERT_EQ(certs->size(), 5u);
  EXPECT_EQ(certs->back(), (CertPath{"host.example", {"/certs/host"}}));
}

// The newest of the watched times wins. A time set on a single vhost file does not count.
TEST(PleskTest, LastModifiedWatchesTheDirectoriesAndThePanelCertificate) {
  MemoryFileSystem fs;
  const std::string vhosts = std::string(kNginxDir) + "/vhosts";
  const std::string ip_default = std::string(kNginxDir) + "/ip_default";
  fs.dirs = {vhosts, ip_default};
  fs.files[vhosts + "/a.conf"] = Block("a.example", "/a");
  fs.mtimes[vhosts] = WallTime{1700000000, 5};
  fs.mtimes[ip_default] = WallTime{1600000000, 0};
  // A file rewritten in place moves only its own time.
  fs.mtimes[vhosts + "/a.conf"] = WallTime{1800000000, 0};
  std::unique_ptr<Plesk> panel = NginxPlesk(fs);

  // 1700000000 from vhosts beats 1600000000 from ip_default; the 1800000000 of a.conf is passed
  // over. There is no panel certificate yet, and that is not an error here.
  EXPECT_EQ(*panel->LastModified(), (WallTime{1700000000, 5}));

  const testing::TempDir dir;
  fs.files[kPleskPanelCert] =
      testing::MakeSelfSignedCert(dir.path(), "/O=Hosting/CN=panel.example");
  // This lies between the directory time and the time of a.conf, so the next result can come only
  // from the certificate.
  fs.mtimes[kPleskPanelCert] = WallTime{1750000000, 0};
  EXPECT_EQ(*panel->LastModified(), (WallTime{1750000000, 0}));
  EXPECT_EQ(*panel->GetPanelCertPath(),
            (CertPath{"panel.example", {kPleskPanelCert}}));

  // Without a common name every call makes a new one.
  fs.files[kPleskPanelCert] =
      testing::MakeSelfSignedCert(dir.path(), "/O=Hosting");
  // Capturing starts after the certificate with a common name was read, so the list below holds
  // just the two made-up names.
  CaptureLog log;
  Result<CertPath> first = panel->GetPanelCertPath();
  Result<CertPath> second = panel->GetPanelCertPath();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // MatchesRegex has to match the entire string, so nothing may follow the 36 characters.
  EXPECT_THAT(first->domain, MatchesRegex("plesk-[0-9a-f-]{36}"));
  EXPECT_NE(first->domain, second->domain);
  EXPECT_THAT(
      log.lines,
      ElementsAre("using " + first->domain + " as panel's common name",
                  "using " + second->domain + " as panel's common name"));

  // For LastModified an absent certificate was no error; for the path query it is one, and callers
  // can tell it by IsNotFound().
  fs.files.erase(kPleskPanelCert);
  Result<CertPath> missing = panel->GetPanelCertPath();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotFound());
}

}  // namespace
}  // namespace wh
