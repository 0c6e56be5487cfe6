// The .deb package installed into a fake root with the root's own dpkg:
// files in place, the service account and cache directory made by the
// maintainer script, the check's timer installed but not enabled, and the
// installed program doing its job there; removed, it leaves no link to the
// timer behind.
//
// The package comes from scripts/package.sh; its path is given in the
// environment variable WH_PACKAGE_DEB (scripts/test.sh sets it).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host.h"
#include "pem_files.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PackageTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* deb = std::getenv("WH_PACKAGE_DEB");
    if (deb == nullptr || *deb == '\0') {
      GTEST_SKIP() << "WH_PACKAGE_DEB names no package (scripts/package.sh)";
    }
    deb_ = deb;
    ASSERT_TRUE(std::filesystem::exists(deb_)) << deb_;
    // An empty package database, as on a system that has none of these.
    for (const char* dir : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates",
                            "/var/lib/dpkg/triggers"}) {
      Mkdir(dir);
    }
    WriteFile("/var/lib/dpkg/status", "");
    WriteFile("/var/lib/dpkg/available", "");
    // The accounts of the machine, for groupadd and useradd to extend.
    Mkdir("/etc");
    for (const char* db : {"/etc/passwd", "/etc/group"}) {
      std::filesystem::copy_file(db, HostPath(db));
    }
    WriteFile("/etc/os-release", "ID=debian\n");
    Mkdir("/tmp", 01777);
    std::filesystem::copy_file(deb_, HostPath("/tmp/package.deb"));
  }

  // Runs dpkg in the root with `args`; dependencies are the machine's
  // libraries, which the fake root's empty database does not list.
  void Dpkg(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/dpkg", "--force-depends"});
    RunResult run = Run(args, RunOptions{{}, "/", /*merge_output=*/true},
                        milliseconds(120000));
    ASSERT_EQ(run.exit_status, 0) << run.out;
  }

  // Whether the check's timer is enabled: the link systemctl enable makes.
  bool TimerEnabled() const {
    return std::filesystem::is_symlink(
        HostPath("/etc/systemd/system/timers.target.wants/"
                 "wardenhall-ssl-check.timer"));
  }

  std::string deb_;
};

TEST_F(PackageTest, InstallsIntoAFakeRootAndTheInstalledServiceRuns) {
  ASSERT_NO_FATAL_FAILURE(Dpkg({"--install", "/tmp/package.deb"}));

  const std::string service = "/usr/sbin/wardenhall-quillgate-ssl-cache";
  auto st = Stat(service);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->mode & 0111, 0111u);
  for (const char* command :
       {"/usr/bin/wardenhall-ssl-cache", "/usr/bin/wardenhall-ssl-check"}) {
    EXPECT_EQ(std::filesystem::read_symlink(HostPath(command)),
              "../sbin/wardenhall-quillgate-ssl-cache")
        << command;
  }
  auto unit = ReadFile(
      "/usr/lib/systemd/system/"
      "wardenhall-quillgate-ssl-cache.service");
  ASSERT_TRUE(unit.has_value());
  EXPECT_THAT(*unit, HasSubstr("ExecStart=" + service + "\n"));
  EXPECT_THAT(*unit, HasSubstr("Restart=on-failure\n"));
  // The check's one-shot service, whose warnings do not fail it, and its
  // timer, installed but left for the administrator to enable.
  auto check_unit =
      ReadFile("/usr/lib/systemd/system/wardenhall-ssl-check.service");
  ASSERT_TRUE(check_unit.has_value());
  EXPECT_THAT(*check_unit,
              HasSubstr("ExecStart=/usr/bin/wardenhall-ssl-check --prometheus "
                        "/var/lib/prometheus/node-exporter/"
                        "wardenhall-ssl-check.prom\n"));
  EXPECT_THAT(*check_unit, HasSubstr("SuccessExitStatus=1 2\n"));
  auto timer = ReadFile("/usr/lib/systemd/system/wardenhall-ssl-check.timer");
  ASSERT_TRUE(timer.has_value());
  EXPECT_THAT(*timer, HasSubstr("WantedBy=timers.target\n"));
  EXPECT_FALSE(TimerEnabled());
  for (const char* page :
       {"/usr/share/man/man8/wardenhall-quillgate-ssl-cache.8",
        "/usr/share/man/man1/wardenhall-ssl-cache.1",
        "/usr/share/man/man1/wardenhall-ssl-check.1"}) {
    auto text = ReadFile(page);
    ASSERT_TRUE(text.has_value()) << page;
    EXPECT_THAT(*text, HasSubstr("display this help and exit")) << page;
  }
  // The check's page holds the check's options, not the service's: the
  // executable picks its role by name and runs the service under any name
  // it does not know.
  EXPECT_THAT(
      ReadFile("/usr/share/man/man1/wardenhall-ssl-check.1").value_or(""),
      HasSubstr("Output for a monitoring plugin host"));

  // The maintainer script made the account and the cache directory.
  auto passwd = ReadFile("/etc/passwd");
  ASSERT_TRUE(passwd.has_value());
  EXPECT_THAT(*passwd, HasSubstr("\nwardenhall-quillgate:"));
  auto dir = Stat("/var/cache/wardenhall-quillgate");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->mode, S_IFDIR | 0700);
  EXPECT_NE(dir->uid, 0u);
  // And the directory of the maintenance command's destinations file,
  // without which its first --add with an address fails.
  auto dest_dir = Stat("/etc/wardenhall-quillgate");
  ASSERT_TRUE(dest_dir.has_value());
  EXPECT_EQ(dest_dir->mode, S_IFDIR | 0755);
  EXPECT_EQ(dest_dir->uid, 0u);

  // The installed service does its job on a cPanel host.
  WriteFile("/usr/local/cpanel/cpanel", "#!/bin/sh\necho 110.0\n", 0755);
  Pem panel = MakePem("host.example");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
  RunResult once = Run({service, "--once"});
  ASSERT_EQ(once.exit_status, 0) << once.err;
  EXPECT_THAT(StripDatePrefixes(Lines(once.err)),
              ElementsAre("starting", "running on debian",
                          "panel cPanel detected", "exiting"));
  const std::string cache = "/var/cache/wardenhall-quillgate/ssl.cache";
  EXPECT_EQ(ReadFile(cache).value_or(""),
            "host.example;;" + Escaped(panel.cert) + "\n");
  EXPECT_EQ(Stat(cache)->uid, dir->uid);

  RunResult help = Run({"/usr/bin/wardenhall-ssl-cache", "--help"});
  EXPECT_EQ(help.exit_status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("Usage: wardenhall-ssl-cache"));
  RunResult check_help = Run({"/usr/bin/wardenhall-ssl-check", "--help"});
  EXPECT_EQ(check_help.exit_status, 0) << check_help.err;
  EXPECT_THAT(check_help.out, HasSubstr("Usage: wardenhall-ssl-check"));
  EXPECT_THAT(check_help.out, HasSubstr("--nagios"));
}

TEST_F(PackageTest, RemovalDisablesTheCheckTimer) {
  ASSERT_NO_FATAL_FAILURE(Dpkg({"--install", "/tmp/package.deb"}));
  // Enabled by the administrator (no systemd runs here: systemctl only
  // makes the link).
  RunResult enable =
      Run({"/usr/bin/systemctl", "enable", "wardenhall-ssl-check.timer"},
          RunOptions{{}, "/", /*merge_output=*/true});
  ASSERT_EQ(enable.exit_status, 0) << enable.out;
  ASSERT_TRUE(TimerEnabled());

  ASSERT_NO_FATAL_FAILURE(Dpkg({"--remove", "wardenhall-quillgate-ssl-cache"}));
  EXPECT_FALSE(TimerEnabled());
  EXPECT_FALSE(Stat("/usr/bin/wardenhall-ssl-check").has_value());
}

}  // namespace
}  // namespace wh::testing
