// The report client against a real receiver: tests/peer/receiver.js, which
// reads every envelope with the JavaScript SDK's own parser. Skipped when
// node or the receiver's npm packages are missing
// (npm ci --prefix tests/peer installs them).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peer_process.h"
#include "reporting/breadcrumb_writer.h"
#include "reporting/http_report_client.h"
#include "reporting/http_transport.h"
#include "reporting/reporter.h"
#include "support/capture_log.h"

namespace wh::reporting {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

using ::wh::testing::CaptureLog;
using ::wh::testing::kKey;
using ::wh::testing::Peer;
using ::wh::testing::PeerMissing;

std::unique_ptr<HttpReportClient> CurlClient(
    const std::string& dsn, milliseconds send_timeout = seconds(30)) {
  HttpClientOptions options;
  options.dsn = *ParseDsn(dsn);
  options.send_timeout = send_timeout;
  return std::make_unique<HttpReportClient>(std::move(options),
                                            NewCurlTransport());
}

Event ErrorEvent(const std::string& text) {
  Event event;
  event.level = "error";
  event.exception = ExceptionValue{"wh::Error", text};
  return event;
}

class ReportPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = PeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_F(ReportPeerTest, ReporterReportsArriveParsedAndInOrder) {
  Peer peer(json::array());
  ClientOptions options;
  options.dsn = peer.Dsn();
  options.attach_stacktrace = true;
  options.release = "1.4.0";
  options.environment = "staging";
  CaptureLog sink({.install = false, .keep_newline = true});
  auto reporter = NewReporter(options, seconds(3), 10);
  ASSERT_TRUE(reporter) << reporter.error().message();
  (*reporter)->Enable();
  BreadcrumbWriter log(&sink, **reporter);
  for (int i = 1; i <= 11; ++i) {
    ASSERT_TRUE(log.Write("line " + std::to_string(i) + "\n"));
  }
  (*reporter)->CaptureError(wh::Error::Invalid("cpanel version unreadable"));
  (*reporter)->CaptureError(wh::Error::Invalid("second"));
  // The crash capture waits for both earlier reports and its own.
  (*reporter)->CapturePanic(
      std::make_exception_ptr(std::runtime_error("worker exploded")));

  std::vector<json> events;
  for (int i = 0; i < 3; ++i) {
    std::optional<json> record = peer.NextRecord(milliseconds(100));
    ASSERT_TRUE(record) << "report " << i << " not there after the flush";
    EXPECT_EQ((*record)["problems"], json::array()) << *record;
    events.push_back((*record)["event"]);
  }
  json first = events[0];
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["platform"], "native");
  EXPECT_EQ(first["release"], "1.4.0");
  EXPECT_EQ(first["environment"], "staging");
  EXPECT_EQ(first["sdk"],
            (json{{"name", "wardenhall.native"}, {"version", "1.0.0"}}));
  EXPECT_EQ(first["exception"]["values"][0]["value"],
            "cpanel version unreadable");
  const json& crumbs = first["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 10u);
  EXPECT_EQ(crumbs[0]["message"], "line 2\n");
  EXPECT_EQ(crumbs[9]["message"], "line 11\n");
  EXPECT_EQ(crumbs[9]["type"], "Log");
  EXPECT_EQ(crumbs[9]["level"], "info");
  EXPECT_TRUE(crumbs[9]["timestamp"].is_number_integer());
  EXPECT_FALSE(first["exception"]["values"][0]["stacktrace"]["frames"].empty());

  EXPECT_EQ(events[1]["exception"]["values"][0]["value"], "second");
  EXPECT_EQ(events[2]["level"], "fatal");
  EXPECT_EQ(events[2]["exception"]["values"][0]["type"], "std::runtime_error");
  EXPECT_EQ(events[2]["exception"]["values"][0]["value"], "worker exploded");
}

// Each scripted answer to a first report, and whether a second report sent
// right after it is held back.
TEST_F(ReportPeerTest, ScriptedAnswers) {
  struct Case {
    const char* name;
    json answer;
    bool holds_next;
  } cases[] = {
      {"200", {{"status", 200}}, false},
      {"429 with both headers",
       {{"status", 429},
        {"retryAfter", "60"},
        {"rateLimits", "60:error;default:key"}},
       true},
      {"429 limiting only transactions",
       {{"status", 429},
        {"retryAfter", "60"},
        {"rateLimits", "60:transaction:key"}},
       false},
      {"413", {{"status", 413}}, false},
      {"500", {{"status", 500}}, false},
      {"connection closed", {{"close", true}}, false},
      {"slow answer past the send timeout",
       {{"status", 200}, {"delayMs", 5000}},
       false},
  };
  for (const Case& c : cases) {
    Peer peer(json::array({c.answer}));
    auto client = CurlClient(peer.Dsn(), milliseconds(1000));
    client->Capture(ErrorEvent("first"));
    std::optional<json> first = peer.NextRecord();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ((*first)["problems"], json::array()) << c.name << *first;
    ASSERT_TRUE(client->Flush(seconds(10))) << c.name;

    client->Capture(ErrorEvent("second"));
    ASSERT_TRUE(client->Flush(seconds(10))) << c.name;
    std::optional<json> second = peer.NextRecord(milliseconds(200));
    if (c.holds_next) {
      EXPECT_FALSE(second) << c.name << ": " << *second;
    } else {
      ASSERT_TRUE(second) << c.name << ": second report not sent";
      EXPECT_EQ((*second)["event"]["exception"]["values"][0]["value"], "second")
          << c.name << ": the first was sent again";
    }
  }
}

TEST_F(ReportPeerTest, StormOf429sDropsWhileLimitedAndNeverRetries) {
  json answers = json::array();
  for (int i = 0; i < 3; ++i) {
    answers.push_back({{"status", 429}, {"retryAfter", "1"}});
  }
  Peer peer(answers);
  auto client = CurlClient(peer.Dsn());
  for (int round = 0; round < 3; ++round) {
    client->Capture(ErrorEvent("round " + std::to_string(round)));
    ASSERT_TRUE(client->Flush(seconds(10)));
    client->Capture(ErrorEvent("dropped"));
    ASSERT_TRUE(client->Flush(seconds(10)));
    std::this_thread::sleep_for(milliseconds(1100));
  }
  for (int round = 0; round < 3; ++round) {
    std::optional<json> record = peer.NextRecord(milliseconds(100));
    ASSERT_TRUE(record) << round;
    EXPECT_EQ((*record)["event"]["exception"]["values"][0]["value"],
              "round " + std::to_string(round));
  }
  EXPECT_FALSE(peer.NextRecord(milliseconds(100)));
}

TEST_F(ReportPeerTest, SlowServerNeverDelaysCapturesOrLogLines) {
  Peer peer(json::array({{{"status", 200}, {"delayMs", 3000}}}));
  ClientOptions options;
  options.dsn = peer.Dsn();
  CaptureLog sink({.install = false, .keep_newline = true});
  auto reporter = NewReporter(options, milliseconds(300), 10);
  ASSERT_TRUE(reporter);
  (*reporter)->Enable();
  BreadcrumbWriter log(&sink, **reporter);
  (*reporter)->CaptureError(wh::Error::Invalid("first"));
  ASSERT_TRUE(peer.NextRecord());
  // The send now hangs for three seconds. Captures queue, lines pass.
  for (int i = 0; i < 40; ++i) {
    (*reporter)->CaptureError(wh::Error::Invalid("queued"));
    ASSERT_TRUE(log.Write("line\n"));
  }
  EXPECT_EQ(sink.lines.size(), 40u);
  // The crash capture gives up after its flush timeout.
  auto start = std::chrono::steady_clock::now();
  (*reporter)->CapturePanic(std::make_exception_ptr("plain text failure"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(2));
}

// Closes the listening socket again: nothing answers on that port.
int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(ReportUnreachableTest, UnreachableServerDropsQuietly) {
  auto client = CurlClient("http://" + std::string(kKey) + "@127.0.0.1:" +
                               std::to_string(UnusedPort()) + "/42",
                           seconds(5));
  for (int i = 0; i < 3; ++i) client->Capture(ErrorEvent("nobody listens"));
  EXPECT_TRUE(client->Flush(seconds(10)));
}

}  // namespace
}  // namespace wh::reporting
