#include "reporting/reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reporting/breadcrumb_writer.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace wh::reporting {
namespace {

using std::chrono::milliseconds;
using wh::testing::CaptureLog;
using wh::testing::FakeClock;

class ReporterTest : public ::testing::Test {
 protected:
  // A Reporter over a MemoryReportClient that client_ points into, and
  // writer_, a BreadcrumbWriter that feeds it and forwards to next_.
  std::unique_ptr<Reporter> MakeReporter(bool enable) {
    auto client = std::make_unique<MemoryReportClient>();
    client_ = client.get();
    auto reporter = std::make_unique<Reporter>(std::move(client),
                                               milliseconds(3000), 10, &clock_);
    if (enable) reporter->Enable();
    writer_ = std::make_unique<BreadcrumbWriter>(&next_, *reporter);
    return reporter;
  }
  static std::vector<std::string> Messages(
      const std::vector<Breadcrumb>& crumbs) {
    std::vector<std::string> out;
    for (const Breadcrumb& b : crumbs) out.push_back(b.message);
    return out;
  }

  CaptureLog next_{{.install = false, .keep_newline = true}};
  FakeClock clock_{WallTime{1700000000, 500}};
  MemoryReportClient* client_ = nullptr;
  std::unique_ptr<BreadcrumbWriter> writer_;
};

TEST_F(ReporterTest, KeepsTheNewestTenLinesAsBreadcrumbs) {
  auto reporter = MakeReporter(true);
  std::vector<std::string> lines;
  for (int i = 1; i <= 11; ++i) {
    lines.push_back("2024/03/01 04:05:09 line " + std::to_string(i) + "\n");
    ASSERT_TRUE(writer_->Write(lines.back()));
  }
  EXPECT_EQ(next_.lines, lines);
  std::vector<Breadcrumb> crumbs = reporter->Breadcrumbs();
  EXPECT_EQ(Messages(crumbs),
            std::vector<std::string>(lines.begin() + 1, lines.end()));
  Breadcrumb expected{lines.back(), "info", "Log", 1700000000};
  EXPECT_EQ(crumbs.back(), expected);
}

TEST_F(ReporterTest, KeepsBreadcrumbWhenForwardingFails) {
  auto reporter = MakeReporter(true);
  next_.fail_with = wh::Error::Io("syslog send: Connection refused");
  Status written = writer_->Write("lost line\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "syslog send: Connection refused");
  EXPECT_EQ(Messages(reporter->Breadcrumbs()),
            std::vector<std::string>{"lost line\n"});
}

TEST_F(ReporterTest, DisabledReporterLetsLinesPassButKeepsAndSendsNothing) {
  auto reporter = MakeReporter(false);
  ASSERT_TRUE(writer_->Write("starting\n"));
  reporter->CaptureError(wh::Error::Invalid("bad version"));
  reporter->CapturePanic(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(next_.lines, std::vector<std::string>{"starting\n"});
  EXPECT_TRUE(reporter->Breadcrumbs().empty());
  EXPECT_TRUE(client_->events().empty());
  EXPECT_TRUE(client_->flushes().empty());
}

// What leaves the host: a text that holds PEM armour is replaced by its
// length, and every breadcrumb, error text and crash message is cut.
TEST_F(ReporterTest, ReportsCarryNoKeyTextAndAreCutToAFixedSize) {
  const std::string key =
      "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEICUzQlFLSWr5drmE\n"
      "-----END EC PRIVATE KEY-----\n";
  // Two-byte characters across the cut: it must not split one.
  std::string long_line = std::string(kMaxReportTextBytes - 1, 'x');
  while (long_line.size() < 3 * kMaxReportTextBytes) long_line += "\u00e9";
  const std::string cut = std::string(kMaxReportTextBytes - 1, 'x') + "...";

  auto reporter = MakeReporter(true);
  ASSERT_TRUE(writer_->Write("open " + key));
  ASSERT_TRUE(writer_->Write(long_line));
  reporter->CaptureError(wh::Error::Invalid("bad value " + key));
  reporter->CapturePanic(std::make_exception_ptr(std::runtime_error(key)));
  const std::string dots(3 * kMaxReportTextBytes, '.');
  reporter->CapturePanic(std::make_exception_ptr(dots));
  // A library's text quoting a key's body without its armour.
  reporter->CapturePanic(std::make_exception_ptr(
      std::invalid_argument("bad token 'MHcCAQEEICUzQlFLSWr5drmE/YmJsL'")));

  // The log line itself goes on whole: what it may hold is decided where
  // it is made.
  EXPECT_EQ(next_.lines[0], "open " + key);
  const std::vector<std::string> crumbs{"<90 bytes, not shown>", cut};
  std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].exception,
            (ExceptionValue{"wh::Error", "<95 bytes, not shown>"}));
  EXPECT_EQ(events[1].exception,
            (ExceptionValue{"std::runtime_error", "<85 bytes, not shown>"}));
  EXPECT_EQ(events[2].message, dots.substr(0, kMaxReportTextBytes) + "...");
  EXPECT_EQ(events[3].exception,
            (ExceptionValue{"std::invalid_argument",
                            "bad token '<30 bytes, not shown>'"}));
  for (const Event& event : events) {
    EXPECT_EQ(Messages(event.breadcrumbs), crumbs);
  }
}

TEST_F(ReporterTest, FatalReportsListTheLoadedObjectsExecutableFirst) {
  auto reporter = MakeReporter(true);
  reporter->CaptureError(wh::Error::Invalid("handled"));
  reporter->CapturePanic(std::make_exception_ptr(std::runtime_error("boom")));

  std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].images.empty()) << "only fatal reports carry them";
  const std::vector<DebugImage>& images = events[1].images;
  ASSERT_GE(images.size(), 2u);  // this test binary and at least libc
  // The executable holds this very function, and the linker gave it a
  // build id.
  const auto here = reinterpret_cast<uintptr_t>(&Messages);
  EXPECT_LE(images[0].image_addr, here);
  EXPECT_LT(here, images[0].image_addr + images[0].image_size);
  EXPECT_EQ(images[0].build_id.size(), 40u) << images[0].code_file;
}

TEST_F(ReporterTest, CaptureErrorCarriesBreadcrumbsHeldAtCapture) {
  auto reporter = MakeReporter(true);
  ASSERT_TRUE(writer_->Write("before\n"));
  reporter->CaptureError(wh::Error::Invalid("cpanel version unreadable"));
  ASSERT_TRUE(writer_->Write("after\n"));

  std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "error");
  EXPECT_EQ(events[0].exception,
            (ExceptionValue{"wh::Error", "cpanel version unreadable"}));
  EXPECT_EQ(Messages(events[0].breadcrumbs),
            std::vector<std::string>{"before\n"});
  EXPECT_TRUE(client_->flushes().empty()) << "CaptureError must not wait";
}

TEST_F(ReporterTest, CapturePanicReportsErrorsAndTextsThenFlushes) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::optional<ExceptionValue> exception;
    const char* message;  // of a message report
    bool reported;
    bool flushed;
  } cases[] = {
      {"runtime_error",
       std::make_exception_ptr(std::runtime_error("worker exploded")),
       ExceptionValue{"std::runtime_error", "worker exploded"}, "", true, true},
      {"derived type seen through its base",
       std::make_exception_ptr(std::out_of_range("index 7")),
       ExceptionValue{"std::out_of_range", "index 7"}, "", true, true},
      {"C string", std::make_exception_ptr("plain text failure"), std::nullopt,
       "plain text failure", true, true},
      {"std::string", std::make_exception_ptr(std::string("string failure")),
       std::nullopt, "string failure", true, true},
      {"integer", std::make_exception_ptr(42), std::nullopt, "", false, true},
      {"no failure in flight", nullptr, std::nullopt, "", false, false},
  };
  for (const Case& c : cases) {
    auto reporter = MakeReporter(true);
    ASSERT_TRUE(writer_->Write("last line\n"));
    reporter->CapturePanic(c.failure);

    std::vector<Event> events = client_->events();
    ASSERT_EQ(events.size(), c.reported ? 1u : 0u) << c.name;
    if (c.reported) {
      EXPECT_EQ(events[0].level, "fatal") << c.name;
      EXPECT_EQ(events[0].exception, c.exception) << c.name;
      EXPECT_EQ(events[0].message, c.message) << c.name;
      EXPECT_EQ(Messages(events[0].breadcrumbs),
                std::vector<std::string>{"last line\n"})
          << c.name;
    }
    EXPECT_EQ(client_->flushes(),
              c.flushed ? std::vector<milliseconds>{milliseconds(3000)}
                        : std::vector<milliseconds>{})
        << c.name;
  }
}

TEST(NewReporterTest, PassesOptionsToClientAndStartsDisabled) {
  ClientOptions seen;
  ClientOptions options;
  options.dsn = "https://0123456789abcdef0123456789abcdef@errors.example/42";
  options.attach_stacktrace = true;
  options.release = "1.2.3";
  auto reporter = NewReporter(
      options, milliseconds(3000), 10,
      [&](const ClientOptions& o) -> Result<std::unique_ptr<ReportClient>> {
        seen = o;
        return std::unique_ptr<ReportClient>(new MemoryReportClient());
      });
  ASSERT_TRUE(reporter);
  EXPECT_FALSE((*reporter)->enabled());
  EXPECT_EQ(seen.dsn, options.dsn);
  EXPECT_TRUE(seen.attach_stacktrace);
  EXPECT_EQ(seen.release, "1.2.3");
}

TEST(NewReporterTest, FailsWithTheClientError) {
  auto reporter = NewReporter(
      ClientOptions{}, milliseconds(3000), 10,
      [](const ClientOptions&) -> Result<std::unique_ptr<ReportClient>> {
        return wh::Error::Invalid("invalid DSN: missing public key");
      });
  ASSERT_FALSE(reporter);
  EXPECT_EQ(reporter.error().message(), "invalid DSN: missing public key");
}

// The service's threads log through the process-wide logger while another
// captures errors: every line reaches the sink whole and in each thread's
// order, and every report holds whole lines as breadcrumbs. scripts/tsan.sh
// runs it under ThreadSanitizer, which checks the locks themselves.
TEST_F(ReporterTest, ThreadsLogAndCaptureAtOnce) {
  auto reporter = MakeReporter(true);
  log::SetOutput(writer_.get());
  log::SetPrefix(false);
  constexpr int kThreads = 3;
  constexpr int kLines = 200;
  constexpr int kCaptures = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log::Infof("thread {} line {}", t, i);
    });
  }
  threads.emplace_back([&reporter] {
    for (int i = 0; i < kCaptures; ++i) {
      reporter->CaptureError(wh::Error::Io(fmt::format("capture {}", i)));
    }
  });
  for (std::thread& thread : threads) thread.join();
  log::SetOutput(nullptr);
  log::SetPrefix(true);

  // Parses "thread T line I\n" into T and I; false for anything else.
  auto parse = [](const std::string& line, int* t, int* i) {
    int used = 0;
    return std::sscanf(line.c_str(), "thread %d line %d\n%n", t, i, &used) ==
               2 &&
           static_cast<size_t>(used) == line.size();
  };
  ASSERT_EQ(next_.lines.size(), size_t{kThreads * kLines});
  std::vector<int> next_line(kThreads, 0);
  for (const std::string& line : next_.lines) {
    int t = -1, i = -1;
    ASSERT_TRUE(parse(line, &t, &i) && t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next_line[t]++) << line;
  }
  const std::vector<Event> events = client_->events();
  ASSERT_EQ(events.size(), size_t{kCaptures});
  for (const Event& event : events) {
    EXPECT_LE(event.breadcrumbs.size(), 10u);
    for (const Breadcrumb& crumb : event.breadcrumbs) {
      int t = -1, i = -1;
      EXPECT_TRUE(parse(crumb.message, &t, &i)) << crumb.message;
    }
  }
}

}  // namespace
}  // namespace wh::reporting
