// HttpReportClient: sends error reports to the error-tracking server.
//
// Capture builds the event payload on the calling thread (with that
// thread's stack when stack traces are attached) and queues it; it never
// waits for the network. One background thread sends the queued events one
// at a time, in capture order, as envelopes to the DSN's envelope endpoint
// with the auth header, each send bounded by `send_timeout`.
//
//  - At most `queue_limit` events wait; one captured while that many wait is
//    dropped. The event being sent does not count as waiting.
//  - The server's rate limits (rate_limits.h) are honoured: an event
//    captured or due to be sent while a limit on its category runs is
//    dropped, not kept for later.
//  - Any other answer (413, other 4xx and 5xx) and a send that gets no
//    answer drop the event; nothing is retried.
//  - The client writes no log line of its own: its failures must not turn
//    into log lines that would become breadcrumbs. (The libcurl transport
//    logs one line when it can send nothing at all, see curl_api.h.)
//
// The sender thread starts with every signal blocked, so process signals
// such as SIGTERM go to the thread that waits for them. The destructor drops
// what waits, cancels a send in progress and joins the thread.
//
// Thread-safety: Capture and Flush may be called from any thread.
#ifndef WARDENHALL_REPORTING_HTTP_REPORT_CLIENT_H_
#define WARDENHALL_REPORTING_HTTP_REPORT_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/wall_time.h"
#include "reporting/dsn.h"
#include "reporting/http_transport.h"
#include "reporting/rate_limits.h"
#include "reporting/report_client.h"

namespace wh::reporting {

struct HttpClientOptions {
  Dsn dsn;
  // Attach the capturing thread's stack to every event. Default off.
  bool attach_stacktrace = false;
  std::string release;      // left out of events when empty
  std::string environment;  // left out of events when empty
  // Left out when empty. NewReportClient sets the host name.
  std::string server_name;
  // How many events may wait to be sent.
  size_t queue_limit = 30;
  // Bound on one send, connecting included.
  std::chrono::milliseconds send_timeout = std::chrono::seconds(30);
  // Stamps events and envelopes; nullptr means the system clock. Borrowed.
  Clock* clock = nullptr;
  // The monotonic time for rate limits; tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now =
      std::chrono::steady_clock::now;
};

class HttpReportClient final : public ReportClient {
 public:
  // Starts the sender thread. `transport` is owned.
  HttpReportClient(HttpClientOptions options,
                   std::unique_ptr<HttpTransport> transport);
  ~HttpReportClient() override;

  HttpReportClient(const HttpReportClient&) = delete;
  HttpReportClient& operator=(const HttpReportClient&) = delete;

  void Capture(Event event) override;
  // Returns true when nothing waits and nothing is being sent, at once or
  // within `timeout`; false when the timeout passed first.
  bool Flush(std::chrono::milliseconds timeout) override;

 private:
  struct Queued {
    std::string event_id;
    std::string payload;
  };

  void Run();
  WallTime Now() const;

  const HttpClientOptions options_;
  const std::unique_ptr<HttpTransport> transport_;
  const std::string envelope_url_;
  const std::string auth_header_;
  const std::string public_dsn_;

  std::mutex mu_;
  std::condition_variable wake_;     // the sender: work or stop
  std::condition_variable drained_;  // Flush: queue empty, nothing in flight
  std::deque<Queued> queue_;         // guarded by mu_
  bool sending_ = false;             // guarded by mu_
  bool stopping_ = false;            // guarded by mu_
  RateLimits limits_;                // guarded by mu_
  std::thread sender_;
};

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_HTTP_REPORT_CLIENT_H_
