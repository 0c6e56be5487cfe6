#include "reporting/http_report_client.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_transport.h"
#include "reporting/breadcrumb_writer.h"
#include "reporting/reporter.h"
#include "reporting/stack_trace.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace wh::reporting {

// External linkage and no inlining, so the frame is named in the stack.
__attribute__((noinline)) void CaptureFromNamedFunction(ReportClient& client);

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using wh::testing::CaptureLog;
using wh::testing::FakeClock;

Event ErrorEvent(const std::string& text) {
  Event event;
  event.level = "error";
  event.exception = ExceptionValue{"wh::Error", text};
  return event;
}

// The three lines of an envelope, parsed.
struct Envelope {
  json header;
  json item;
  json payload;
  size_t payload_bytes = 0;
};

Envelope Parse(const std::string& body) {
  size_t first = body.find('\n');
  size_t second = body.find('\n', first + 1);
  Envelope e;
  e.header = json::parse(body.substr(0, first));
  e.item = json::parse(body.substr(first + 1, second - first - 1));
  std::string payload = body.substr(second + 1);
  EXPECT_EQ(payload.back(), '\n');
  payload.pop_back();
  e.payload_bytes = payload.size();
  e.payload = json::parse(payload);
  return e;
}

std::string ValueOf(const HttpRequest& request) {
  return Parse(request.body).payload["exception"]["values"][0]["value"];
}

class HttpReportClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpReportClient> MakeClient(
      const std::string& dsn = "https://0123456789abcdef@errors.example/42",
      TransportScript* script = nullptr) {
    HttpClientOptions options;
    options.dsn = *ParseDsn(dsn);
    options.attach_stacktrace = attach_stacktrace_;
    options.release = "1.4.0";
    options.server_name = "web-01";
    options.send_timeout = milliseconds(1234);
    options.clock = &clock_;
    options.monotonic_now = [this] {
      return std::chrono::steady_clock::time_point() + seconds(now_.load());
    };
    return std::make_unique<HttpReportClient>(
        std::move(options),
        std::make_unique<FakeTransport>(script != nullptr ? script : &script_));
  }

  TransportScript script_;
  FakeClock clock_{WallTime{1767225600, 0}};
  std::atomic<int64_t> now_{1000};  // monotonic seconds
  bool attach_stacktrace_ = false;
};

TEST_F(HttpReportClientTest, PostsEnvelopeWithAuthAndNoSecret) {
  auto client = MakeClient("http://public:s3cr3t@127.0.0.1:8080/base/42");
  client->Capture(ErrorEvent("cpanel version unreadable"));
  ASSERT_TRUE(client->Flush(seconds(10)));

  std::vector<HttpRequest> requests = script_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.url, "http://127.0.0.1:8080/base/api/42/envelope/");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(r.headers,
            (Headers{{"Content-Type", "application/x-sentry-envelope"},
                     {"X-Sentry-Auth",
                      "Sentry sentry_version=7, "
                      "sentry_client=wardenhall.native/1.0.0, "
                      "sentry_key=public"}}));
  EXPECT_EQ(r.user_agent, "wardenhall.native/1.0.0");
  EXPECT_EQ(r.timeout, milliseconds(1234));
  EXPECT_EQ(r.body.find("s3cr3t"), std::string::npos);

  Envelope e = Parse(r.body);
  EXPECT_EQ(e.header["dsn"], "http://public@127.0.0.1:8080/base/42");
  EXPECT_EQ(e.header["sent_at"], "2026-01-01T00:00:00.000000Z");
  EXPECT_EQ(e.header["event_id"], e.payload["event_id"]);
  EXPECT_EQ(e.item, (json{{"type", "event"}, {"length", e.payload_bytes}}));
  EXPECT_EQ(e.payload["level"], "error");
  EXPECT_EQ(e.payload["release"], "1.4.0");
  EXPECT_EQ(e.payload["server_name"], "web-01");
  EXPECT_EQ(e.payload["exception"]["values"][0]["value"],
            "cpanel version unreadable");
  EXPECT_FALSE(e.payload["exception"]["values"][0].contains("stacktrace"));
}

TEST_F(HttpReportClientTest, SendsInOrderAndDropsTheThirtyFirstWaiting) {
  auto client = MakeClient();
  script_.Hold();
  client->Capture(ErrorEvent("0"));
  ASSERT_TRUE(script_.WaitForRequests(1));
  // Event 0 is being sent; 1..30 wait; 31 finds the queue full.
  for (int i = 1; i <= 31; ++i) client->Capture(ErrorEvent(std::to_string(i)));
  EXPECT_FALSE(client->Flush(milliseconds(20)));
  script_.Release();
  ASSERT_TRUE(client->Flush(seconds(10)));

  std::vector<std::string> sent;
  for (const HttpRequest& r : script_.Requests()) sent.push_back(ValueOf(r));
  std::vector<std::string> want;
  for (int i = 0; i <= 30; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(sent, want);
}

// Threads capture and flush at once while the sender drains the queue:
// every event is sent once, in each thread's capture order. With no more
// events than the queue holds, none is dropped. scripts/tsan.sh runs it
// under ThreadSanitizer.
TEST_F(HttpReportClientTest, ThreadsCaptureAndFlushAtOnce) {
  auto client = MakeClient();
  constexpr int kThreads = 3;
  constexpr int kEvents = 10;  // 30 in all: the queue limit
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &client] {
      for (int i = 0; i < kEvents; ++i) {
        client->Capture(ErrorEvent(std::to_string(t * kEvents + i)));
        if (i % 4 == 3) client->Flush(milliseconds(1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(client->Flush(seconds(10)));

  std::vector<int> next(kThreads, 0);
  size_t sent = 0;
  for (const HttpRequest& r : script_.Requests()) {
    const int n = std::stoi(ValueOf(r));
    const int t = n / kEvents;
    ASSERT_TRUE(t >= 0 && t < kThreads) << n;
    EXPECT_EQ(n % kEvents, next[t]++) << n;
    ++sent;
  }
  EXPECT_EQ(sent, size_t{kThreads * kEvents});
}

TEST_F(HttpReportClientTest, HonoursLimitsAndNeverRetries) {
  struct Case {
    const char* name;
    Result<HttpResponse> reply;
    bool limits_events;
  } cases[] = {
      {"429 with both headers", HttpResponse{429, "10", "60:error:key"}, true},
      {"bare 429", HttpResponse{429, "", ""}, true},
      {"200 limiting another category",
       HttpResponse{200, "", "60:transaction:key"}, false},
      {"413", HttpResponse{413, "", ""}, false},
      {"500 with Retry-After", HttpResponse{500, "60", ""}, false},
      {"no answer", Error::Io("report send: Couldn't connect to server"),
       false},
  };
  for (const Case& c : cases) {
    TransportScript script;
    auto client =
        MakeClient("https://0123456789abcdef@errors.example/42", &script);
    script.Reply(c.reply);
    client->Capture(ErrorEvent("first"));
    ASSERT_TRUE(client->Flush(seconds(10))) << c.name;
    client->Capture(ErrorEvent("second"));
    ASSERT_TRUE(client->Flush(seconds(10))) << c.name;
    now_ += 61;
    client->Capture(ErrorEvent("after the limit"));
    ASSERT_TRUE(client->Flush(seconds(10))) << c.name;

    std::vector<std::string> sent;
    for (const HttpRequest& r : script.Requests()) sent.push_back(ValueOf(r));
    std::vector<std::string> want =
        c.limits_events
            ? std::vector<std::string>{"first", "after the limit"}
            : std::vector<std::string>{"first", "second", "after the limit"};
    EXPECT_EQ(sent, want) << c.name;
  }
}

TEST_F(HttpReportClientTest, LimitDropsEventsThatWereAlreadyWaiting) {
  auto client = MakeClient();
  script_.Reply(HttpResponse{429, "60", ""});
  script_.Hold();
  client->Capture(ErrorEvent("in flight"));
  ASSERT_TRUE(script_.WaitForRequests(1));
  client->Capture(ErrorEvent("waiting 1"));
  client->Capture(ErrorEvent("waiting 2"));
  script_.Release();
  ASSERT_TRUE(client->Flush(seconds(10)));
  EXPECT_EQ(script_.Requests().size(), 1u);
}

TEST_F(HttpReportClientTest, SenderBlocksSignalsAndCallerKeepsItsMask) {
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  ASSERT_EQ(sigismember(&before, SIGTERM), 0) << "test runner blocks SIGTERM";
  auto client = MakeClient();
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTERM), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));

  client->Capture(ErrorEvent("x"));
  ASSERT_TRUE(client->Flush(seconds(10)));
  EXPECT_EQ(script_.signals_blocked, std::vector<bool>{true});
}

TEST_F(HttpReportClientTest, DestructorCancelsAHangingSendAndJoins) {
  auto client = MakeClient();
  script_.Hold();
  client->Capture(ErrorEvent("hangs"));
  ASSERT_TRUE(script_.WaitForRequests(1));
  client->Capture(ErrorEvent("waits"));
  client.reset();
  EXPECT_TRUE(script_.cancelled);
  EXPECT_EQ(script_.Requests().size(), 1u);
}

TEST_F(HttpReportClientTest, AttachesTheCapturingThreadsStack) {
  attach_stacktrace_ = true;
  auto client = MakeClient();
  CaptureFromNamedFunction(*client);
  ASSERT_TRUE(client->Flush(seconds(10)));
  ASSERT_EQ(script_.Requests().size(), 1u);
  json value =
      Parse(script_.Requests()[0].body).payload["exception"]["values"][0];
  EXPECT_EQ(value["thread_id"], CurrentThreadId());
  const json& frames = value["stacktrace"]["frames"];
  ASSERT_GE(frames.size(), 2u);
  // Innermost last: the function that called Capture.
  EXPECT_EQ(frames.back()["function"],
            "wh::reporting::CaptureFromNamedFunction(wh::reporting::"
            "ReportClient&)");
  for (const json& frame : frames) {
    EXPECT_EQ(frame["instruction_addr"].get<std::string>().rfind("0x", 0), 0u)
        << frame;
  }
}

// The crash capture reports first, then waits at most the flush timeout;
// the log goes on meanwhile.
TEST_F(HttpReportClientTest, CrashCaptureQueuesThenWaitsBounded) {
  CaptureLog writer({.install = false, .keep_newline = true});
  Reporter reporter(MakeClient(), seconds(1), 10);
  BreadcrumbWriter log(&writer, reporter);
  reporter.Enable();
  script_.Hold();
  ASSERT_TRUE(log.Write("line 1\n"));
  reporter.CapturePanic(
      std::make_exception_ptr(std::runtime_error("worker exploded")));
  // CapturePanic came back although the send still hangs: the wait was
  // bounded, and the report had been handed to the sender before it.
  ASSERT_TRUE(script_.WaitForRequests(1));
  ASSERT_TRUE(log.Write("line 2\n"));
  EXPECT_EQ(writer.lines, (std::vector<std::string>{"line 1\n", "line 2\n"}));
  json payload = Parse(script_.Requests()[0].body).payload;
  EXPECT_EQ(payload["level"], "fatal");
  EXPECT_EQ(payload["exception"]["values"][0]["type"], "std::runtime_error");
  EXPECT_EQ(payload["breadcrumbs"]["values"][0]["message"], "line 1\n");
  script_.Release();

  // Without a hang, the crash capture returns only after the send.
  reporter.CapturePanic(std::make_exception_ptr("plain text failure"));
  std::vector<HttpRequest> requests = script_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Parse(requests[1].body).payload["message"]["formatted"],
            "plain text failure");
}

}  // namespace

void CaptureFromNamedFunction(ReportClient& client) {
  Event event;
  event.level = "error";
  event.exception = ExceptionValue{"wh::Error", "with stack"};
  client.Capture(std::move(event));
  // Keeps the call above from becoming a tail call.
  static volatile int calls = 0;
  calls = calls + 1;
}

}  // namespace wh::reporting
