#include "reporting/configure_logging.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/utc_time.h"
#include "support/temp_dir.h"

namespace wh::reporting {
namespace {

using wh::testing::TempDir;

std::chrono::system_clock::time_point March1st() {
  return log::UtcTime(2024, 3, 1, 4, 5, 9);
}

// Sends everything written to file descriptor 2 into a temporary file until
// Finish, which returns what was written.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { Finish(); }
  std::string Finish() {
    if (file_ == nullptr) return text_;
    ::dup2(saved_, 2);
    ::close(saved_);
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0)
      text_.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE* file_;
  int saved_;
  std::string text_;
};

class ConfigureLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    log::SetOutput(nullptr);
    log::SetPrefix(true);
    log::SetClockForTest(March1st);
    options_.syslog.socket_paths = {dir_.Path("log")};
    options_.syslog.now = March1st;
    options_.client_factory =
        [this](
            const ClientOptions& o) -> Result<std::unique_ptr<ReportClient>> {
      seen_options_ = o;
      auto client = std::make_unique<MemoryReportClient>();
      client_ = client.get();
      return std::unique_ptr<ReportClient>(std::move(client));
    };
  }
  void TearDown() override {
    log::SetOutput(nullptr);
    log::SetPrefix(true);
    log::SetClockForTest({});
    if (daemon_ >= 0) ::close(daemon_);
  }

  // Binds a datagram socket where the syslog writer looks.
  void StartDaemon() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir_.Path("log");
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    daemon_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(::bind(daemon_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)),
              0);
  }
  // The datagrams that arrived so far.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(daemon_, buf, sizeof(buf), 0)) > 0) {
      out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
  }

  TempDir dir_;
  int daemon_ = -1;
  LoggingOptions options_;
  ClientOptions seen_options_;
  MemoryReportClient* client_ = nullptr;
};

TEST_F(ConfigureLoggingTest, SyslogSinkWithEnabledReporterAndNoPrefix) {
  StartDaemon();
  Reporter& reporter = ConfigureLogging(
      true, "/usr/local/bin/wardenhall-quillgate-ssl-cache", options_);
  log::Info("starting");

  EXPECT_EQ(Received(),
            std::vector<std::string>{
                "<5>Mar  1 04:05:09 wardenhall-quillgate-ssl-cache[" +
                std::to_string(::getpid()) + "]: starting\n"});
  EXPECT_TRUE(reporter.enabled());
  ASSERT_EQ(reporter.Breadcrumbs().size(), 1u);
  EXPECT_EQ(reporter.Breadcrumbs()[0].message, "starting\n");
  EXPECT_EQ(seen_options_.dsn, "");
  EXPECT_TRUE(seen_options_.attach_stacktrace);
  EXPECT_EQ(seen_options_.release, "");
}

TEST_F(ConfigureLoggingTest, StandardErrorWithPrefixWhenNoSyslog) {
  Reporter& reporter = ConfigureLogging(false, "ssl-cache", options_);
  StderrCapture err;
  log::Info("starting");
  EXPECT_EQ(err.Finish(), "2024/03/01 04:05:09 starting\n");
  EXPECT_FALSE(reporter.enabled());
  EXPECT_TRUE(reporter.Breadcrumbs().empty());
}

TEST_F(ConfigureLoggingTest, ClientFailureLogsItAndKeepsStandardError) {
  StartDaemon();
  options_.client_factory =
      [](const ClientOptions&) -> Result<std::unique_ptr<ReportClient>> {
    return wh::Error::Invalid("invalid DSN: missing public key");
  };
  StderrCapture err;
  Reporter& reporter = ConfigureLogging(true, "ssl-cache", options_);
  log::Info("running on debian");
  // The prefix went off when the system log was reached.
  EXPECT_EQ(err.Finish(),
            "invalid DSN: missing public key\nrunning on debian\n");
  EXPECT_TRUE(Received().empty());
  EXPECT_FALSE(reporter.enabled());
}

}  // namespace
}  // namespace wh::reporting
