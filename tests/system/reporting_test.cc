// Error reports of the real service on a fake cPanel host whose version
// cannot be read, received by the loopback receiver (tests/peer), which
// reads them with the JavaScript SDK's own envelope parser.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host.h"
#include "peer_process.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
constexpr char kDated[] =
    "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// A run that found the cPanel version unreadable and no other panel.
void ExpectUnreadableVersionRun(const RunResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on almalinux",
                  "unable to parse version: .5", "failed to detect panel"));
}

class ReportingTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!HaveBinary()) GTEST_SKIP() << "the service binary is not built";
    if (std::string why = PeerMissing(); !why.empty()) GTEST_SKIP() << why;
    WriteFile("/etc/os-release", "ID=almalinux\n");
    AddUser("wardenhall-quillgate", 990, 990);
    WriteFile("/usr/local/cpanel/cpanel", "#!/bin/sh\necho 'version .5'\n",
              0755);
    bin_ = InstallBinary(kService);
  }
  std::string bin_;
};

TEST_F(ReportingTest, UnreadableCPanelVersionSendsOneErrorReport) {
  Peer peer(json::array());
  RunResult r = Run({bin_, "--once"}, RunOptions{{"SENTRY_DSN=" + peer.Dsn()}});

  ExpectUnreadableVersionRun(r);
  std::optional<json> record = peer.NextRecord(seconds(5));
  ASSERT_TRUE(record) << "no report arrived";
  EXPECT_EQ((*record)["problems"], json::array()) << *record;
  const json& event = (*record)["event"];
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["exception"]["values"][0]["value"],
            "unable to parse version: .5");
  // The breadcrumbs are the lines logged before the capture, as written to
  // standard error; the Error line itself comes after the capture.
  std::vector<std::string> crumbs;
  for (const json& crumb : event["breadcrumbs"]["values"]) {
    crumbs.push_back(crumb["message"]);
  }
  EXPECT_THAT(crumbs,
              ElementsAre(MatchesRegex(std::string(kDated) + "starting\n"),
                          MatchesRegex(std::string(kDated) +
                                       "running on almalinux\n")));
  EXPECT_FALSE(peer.NextRecord(milliseconds(1000))) << "a second report";
}

TEST_F(ReportingTest, DisabledByAgentConfigurationSendsNothing) {
  WriteFile("/etc/sysconfig/wardenhall/wardenhall.config",
            "ERROR_REPORTING:\n  enable: false\n");
  Peer peer(json::array());
  RunResult r = Run({bin_, "--once"}, RunOptions{{"SENTRY_DSN=" + peer.Dsn()}});

  ExpectUnreadableVersionRun(r);
  EXPECT_FALSE(peer.NextRecord(milliseconds(2000))) << "a report was sent";
}

TEST_F(ReportingTest, BadDsnIsLoggedAndTheServiceRunsWithoutReporting) {
  RunResult r =
      Run({bin_, "--once"},
          RunOptions{{"SENTRY_DSN=http://key@127.0.0.1:notaport/42"}});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines = StripDatePrefixes(Lines(r.err));
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], MatchesRegex("invalid DSN: .*port.*"));
  EXPECT_THAT(lines.back(), "failed to detect panel");
}

}  // namespace
}  // namespace wh::testing
