// The built program on fake hosts: start-up of the cache service on a host
// without a panel, its log output (standard error or a real syslog daemon),
// the PID file, option errors and the choice of role by program name.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fake_host.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The name the binary is installed under, and therefore also the name expected in its usage line
// and in its syslog records.
constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
constexpr char kServiceUser[] = "wardenhall-quillgate";
constexpr char kPidFile[] = "/var/run/wardenhall-quillgate-ssl-cache.pid";
constexpr char kAgentConfig[] = "/etc/sysconfig/wardenhall/wardenhall.config";
// ID is on the second line, so "running on debian" also shows that the reader gets past other
// keys.
constexpr char kDebianRelease[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";

// The service's usage line for a program started as `name`. It is the first line of both the help
// and an option error, and it follows the name the program was started under, not a fixed one.
std::string ServiceUsage(const std::string& name) {
  return fmt::format("Usage: {} [--pidfile PIDFILE] [--once] [--testmode]",
                     name);
}

// Each test lays out its own host and then runs the binary to its end, because the tests differ in
// accounts, release files and configuration. SetUp therefore adds nothing beyond the base fixture,
// and DebianHost() supplies the usual layout to the tests that want it.
class ServiceTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!HaveBinary()) GTEST_SKIP() << "the service binary is not built";
  }

  // A Debian host with the service user and the binary, and no panel.
  std::string DebianHost() {
    WriteFile("/etc/os-release", kDebianRelease);
    AddUser(kServiceUser, 998, 997);
    return InstallBinary(kService);
  }
};

// Finding no panel is not an error: the run ends with status 0. Its PID file stays behind, which
// is why it can still be read after Run() has returned.
TEST_F(ServiceTest, WithoutPanelLogsToStderrAndLeavesPidFile) {
  std::string bin = DebianHost();
  RunResult r = Run({bin});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on debian", "failed to detect panel"));
  auto pid_text = ReadFile(kPidFile);
  ASSERT_TRUE(pid_text.has_value()) << pid_text.error().message();
  // The file holds the decimal pid and a line feed, "123\n" for pid 123. It must be the pid of the
  // process that Run() started, so a service that moved to a child process would fail here.
  EXPECT_EQ(*pid_text, fmt::format("{}\n", r.pid));
  auto st = Stat(kPidFile);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // The mask drops the file type and keeps the permission bits: a regular file's 0100644 becomes
  // 0644.
  EXPECT_EQ(st->mode & 07777, 0644u);
}

TEST_F(ServiceTest, WithSyslogSendsRecordsTaggedWithTheBaseName) {
  std::string bin = DebianHost();
  // The daemon has to be up before the run, since the service settles on its log sink while
  // starting.
  Status syslog = StartSyslog();
  ASSERT_TRUE(syslog.has_value()) << syslog.error().message();

  RunResult r = Run({bin});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  // With syslog reachable the lines go there instead of standard error, not to both.
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(
      StripSyslogHeaders(SyslogLines(3), kService, r.pid),
      ElementsAre("starting", "running on debian", "failed to detect panel"));
}

TEST_F(ServiceTest, MissingServiceUserStopsBeforeThePidFile) {
  WriteFile("/etc/os-release", kDebianRelease);
  // Both account files exist and hold only root, so the lookup fails for want of an entry, not for
  // want of a file.
  WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  WriteFile("/etc/group", "root:x:0:\n");
  std::string bin = InstallBinary(kService);

  RunResult r = Run({bin});

  EXPECT_EQ(r.exit_status, 1) << r.err;
  // The error is the only line: the user is looked up before "starting" is logged as well as
  // before the PID file is written.
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("get user failed: user: unknown user "
                          "wardenhall-quillgate"));
  auto pid_text = ReadFile(kPidFile);
  ASSERT_FALSE(pid_text.has_value()) << "PID file written: " << *pid_text;
  // A file that exists but cannot be read would also give no value, so the kind of error is
  // checked too.
  EXPECT_TRUE(pid_text.error().IsNotFound()) << pid_text.error().message();
}

// Test mode runs as the current user (root here), so the host has no
// service user at all.
TEST_F(ServiceTest, TestModePutsPidFileInWorkingDirectory) {
  WriteFile("/etc/os-release", kDebianRelease);
  std::string bin = InstallBinary(kService);
  Mkdir("/srv/work");

  // The -p path is given to show that test mode overrides it: the PID file is ssl-cache.pid in the
  // working directory, and neither the requested path nor the default one is written.
  RunResult r = Run({bin, "-p", "/elsewhere.pid"},
                    {.env = {"TESTMODE=true"}, .cwd = "/srv/work"});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on debian", "failed to detect panel"));
  auto pid_text = ReadFile("/srv/work/ssl-cache.pid");
  ASSERT_TRUE(pid_text.has_value()) << pid_text.error().message();
  EXPECT_EQ(*pid_text, fmt::format("{}\n", r.pid));
  EXPECT_FALSE(ReadFile("/elsewhere.pid").has_value());
  EXPECT_FALSE(ReadFile(kPidFile).has_value());
}

TEST_F(ServiceTest, PidFileInMissingDirectoryIsLoggedAndStartUpGoesOn) {
  std::string bin = DebianHost();

  RunResult r = Run({bin, "-p", "/nonexistent/x.pid"});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The PID file is tried before "starting" is logged, so its error comes first.
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("failed to write PID file: open /nonexistent/x.pid: "
                  "No such file or directory",
                  "starting", "running on debian", "failed to detect panel"));
  // The service must not create the missing parent directory to make the write succeed.
  EXPECT_FALSE(std::filesystem::exists(HostPath("/nonexistent")));
}

// The agent configuration is read before the log sink is set up, so its
// error goes to standard error with a date even when syslog is reachable,
// and before the option parser can print help.
TEST_F(ServiceTest, MalformedAgentConfigGoesToStderrBeforeHelp) {
  std::string bin = DebianHost();
  // The bracket is never closed, which makes this invalid YAML.
  WriteFile(kAgentConfig, "ERROR_REPORTING: [\n");
  Status syslog = StartSyslog();
  ASSERT_TRUE(syslog.has_value()) << syslog.error().message();
  // The date is part of the pattern, so these lines are matched without StripDatePrefixes. The
  // parser's own message is left open.
  static const RE2 kConfigError(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to read wardenhall config: .+)");

  RunResult plain = Run({bin});
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  // Exactly one line on standard error: the lines logged after the configuration error go to
  // syslog, and the run carries on to its usual end.
  std::vector<std::string> err_lines = Lines(plain.err);
  ASSERT_THAT(err_lines, SizeIs(1)) << plain.err;
  EXPECT_TRUE(RE2::FullMatch(err_lines[0], kConfigError)) << err_lines[0];
  EXPECT_THAT(
      StripSyslogHeaders(SyslogLines(3), kService, plain.pid),
      ElementsAre("starting", "running on debian", "failed to detect panel"));

  // Help goes to standard output and the error to standard error. Only the merged stream can show
  // which came first.
  RunResult help = Run({bin, "--help"}, {.merge_output = true});
  EXPECT_EQ(help.exit_status, 0) << help.out;
  std::vector<std::string> lines = Lines(help.out);
  ASSERT_THAT(lines, SizeIs(::testing::Ge(2u))) << help.out;
  EXPECT_TRUE(RE2::FullMatch(lines[0], kConfigError)) << help.out;
  EXPECT_EQ(lines[1], ServiceUsage(kService)) << help.out;
}

TEST_F(ServiceTest, RunningOnNamesTheOsId) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    const char* expected;
  };
  // The first row has no os-release, so the id is the first word of system-release in lower case:
  // "CentOS Linux ..." gives "centos". In the second the id is empty and the line ends in the
  // space after "on".
  const Case cases[] = {
      {"system-release fallback", "/etc/system-release",
       "CentOS Linux release 7.9.2009 (Core)\n", "running on centos"},
      {"os-release without ID", "/etc/os-release", "NAME=\"Some OS\"\n",
       "running on "},
  };
  AddUser(kServiceUser, 998, 997);
  std::string bin = InstallBinary(kService);
  for (const Case& c : cases) {
    WriteFile(c.file, c.text);
    RunResult r = Run({bin});
    EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                ElementsAre("starting", c.expected, "failed to detect panel"))
        << c.name;
    // Left in place, the first row's system-release would still be there in the second and could
    // supply the missing id.
    RemoveFile(c.file);
  }
}

TEST_F(ServiceTest, UnknownOptionPrintsUsageAndError) {
  std::string bin = DebianHost();

  RunResult r = Run({bin, "--bogus"});

  EXPECT_EQ(r.exit_status, 255) << r.err;
  EXPECT_EQ(r.out, "");
  // Compared with no date stripped: usage and error are plain text, not log lines.
  EXPECT_THAT(Lines(r.err), ElementsAre(ServiceUsage(kService),
                                        "error: unknown argument --bogus"));
  // Options are parsed before the PID file is written, so a bad one leaves no file.
  EXPECT_FALSE(ReadFile(kPidFile).has_value());
}

// The role follows the last element of the path the program was started
// under, byte for byte, whether that is a copy or a symlink.
TEST_F(ServiceTest, RoleFollowsProgramName) {
  const std::vector<std::string> maintenance_help = {
      "Usage: wardenhall-ssl-cache [--add ADD] [--remove REMOVE] [--json]",
      "",
      "Options:",
      "  --add ADD, -a ADD      Append certificate to cache",
      "  --remove REMOVE, -R REMOVE",
      "                         Remove specified domains from cache",
      "  --json, -j             Output in JSON format",
      "  --help, -h             display this help and exit",
  };
  struct Case {
    const char* path;
    bool symlink;  // else a copy of the binary
    bool maintenance;
  };
  // Only the exact name selects maintenance. A capital letter, a trailing "2" or a leading "x"
  // gives the service role, with the altered name in its usage line.
  const Case cases[] = {
      {"/usr/local/bin/wardenhall-ssl-cache", false, true},
      {"/opt/wh/bin/wardenhall-ssl-cache", true, true},
      {"/usr/local/bin/Wardenhall-ssl-cache", false, false},
      {"/usr/local/bin/wardenhall-ssl-cache2", false, false},
      {"/opt/wh/bin/xwardenhall-ssl-cache", true, false},
  };
  WriteFile("/etc/os-release", kDebianRelease);
  AddUser(kServiceUser, 998, 997);
  std::string real = InstallBinary(kService);
  for (const Case& c : cases) {
    std::string path = c.path;
    std::string name = path.substr(path.rfind('/') + 1);
    if (c.symlink) {
      // The link's target bears the service's name, so a program that resolved the link before
      // choosing its role would fail the maintenance row.
      Symlink(path, real);
    } else {
      // InstallBinary() takes only the name, while the run below uses the row's full path. A copy
      // row must therefore name the directory that InstallBinary() installs into.
      InstallBinary(name);
    }
    RunResult r = Run({path, "--help"});
    EXPECT_EQ(r.exit_status, 0) << path << ": " << r.err;
    std::vector<std::string> lines = Lines(r.out);
    if (c.maintenance) {
      EXPECT_THAT(lines, ElementsAreArray(maintenance_help)) << path;
    } else {
      ASSERT_THAT(lines, ::testing::Not(IsEmpty())) << path;
      EXPECT_EQ(lines[0], ServiceUsage(name)) << path;
    }
  }
}

// Adding an empty list succeeds silently and writes neither the cache nor the default destinations
// file. The host has no service user, so the maintenance role must manage without one here.
TEST_F(ServiceTest, MaintenanceWithNoRecordsListsAnEmptyCache) {
  WriteFile("/etc/os-release", kDebianRelease);
  std::string bin = InstallBinary("wardenhall-ssl-cache");
  WriteFile("/root/records.json", "[]\n");

  RunResult r = Run({bin, "-a", "/root/records.json"});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(ReadFile("/var/cache/wardenhall-quillgate/ssl.cache"));
  EXPECT_FALSE(ReadFile("/etc/wardenhall-quillgate/default-destinations.dat"));
}

}  // namespace
}  // namespace wh::testing
