// The harness itself, checked with plain programs of the machine's /usr.
#include "fake_host.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FakeHostTest : public FakeHost {};

TEST_F(FakeHostTest, PassesStatusOutputAndACleanEnvironment) {
  Mkdir("/srv");
  RunResult r = Run(
      {"/bin/sh", "-c", "echo \"$PATH|$A|$HOME\"; pwd; echo oops >&2; exit 7"},
      {.env = {"A=b c"}, .cwd = "/srv"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 7) << r.err;
  EXPECT_THAT(Lines(r.out),
              ElementsAre("/usr/sbin:/usr/bin:/sbin:/bin|b c|", "/srv"));
  EXPECT_EQ(r.err, "oops\n");
}

TEST_F(FakeHostTest, ProgramSeesTheFakeRootAndTheMachineStaysUntouched) {
  WriteFile("/etc/os-release", "ID=fake\n");
  WriteFile("/usr/local/bin/probe",
            "#!/bin/sh\ncat /etc/os-release\necho new > /usr/local/made\n"
            "cat /dev/null\nhead -c 4 /dev/urandom | wc -c\n",
            0755);
  AddUser("svc", 990, 991);

  RunResult r = Run({"/usr/local/bin/probe"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(Lines(r.out), ElementsAre("ID=fake", "4"));
  RunResult id = Run({"/usr/bin/id", "svc"});
  EXPECT_EQ(id.out, "uid=990(svc) gid=991(svc) groups=991(svc)\n") << id.err;

  // What the program wrote under /usr is in the overlay's layer only.
  auto made = ReadFile("/usr/local/made");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(*made, "new\n");
  EXPECT_FALSE(std::filesystem::exists("/usr/local/made"));
  EXPECT_FALSE(std::filesystem::exists("/usr/local/bin/probe"));
}

TEST_F(FakeHostTest, StartedPidIsTheProgramAndTakesSignals) {
  auto process = Start({"/bin/sh", "-c", "echo $$; exec sleep 30"});
  ASSERT_TRUE(WaitUntil([&] { return !process->StdoutSoFar().empty(); },
                        milliseconds(10000)));
  EXPECT_EQ(process->StdoutSoFar(), fmt::format("{}\n", process->pid()));

  process->Signal(SIGTERM);
  RunResult r = process->Wait(milliseconds(10000));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_EQ(r.exit_status, -1);
}

TEST_F(FakeHostTest, SyslogStoresRecordsAsSent) {
  Status started = StartSyslog();
  ASSERT_TRUE(started.has_value()) << started.error().message();

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = HostPath("/dev/log");
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // A pid that is not the sender's and a time stamp far from now: both must
  // survive unchanged.
  const std::vector<std::string> sent = {
      "<5>Jan  2 03:04:05 some-tag[42]: with newline\n",
      "<5>Dec 31 23:59:59 other[7]: without newline",
  };
  for (const std::string& record : sent) {
    ASSERT_EQ(send(fd, record.data(), record.size(), 0),
              static_cast<ssize_t>(record.size()));
  }
  close(fd);

  EXPECT_THAT(SyslogLines(2),
              ElementsAre("<5>Jan  2 03:04:05 some-tag[42]: with newline",
                          "<5>Dec 31 23:59:59 other[7]: without newline"));
  EXPECT_THAT(StripSyslogHeaders(SyslogLines(2), "some-tag", 42),
              ElementsAre("with newline",
                          "<bad header> <5>Dec 31 23:59:59 "
                          "other[7]: without newline"));
}

TEST(FakeHostHelpersTest, StripDatePrefixesFlagsLinesWithoutOne) {
  EXPECT_THAT(
      StripDatePrefixes({"2024/01/02 03:04:05 starting", "2024/01/02 03:04:05 ",
                         "starting", "24/01/02 03:04:05 x"}),
      ElementsAre("starting", "", "<no date prefix> starting",
                  "<no date prefix> 24/01/02 03:04:05 x"));
  EXPECT_THAT(Lines(""), IsEmpty());
  EXPECT_THAT(Lines("a\n\nb"), ElementsAre("a", "", "b"));
}

}  // namespace
}  // namespace wh::testing
