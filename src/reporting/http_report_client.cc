#include "reporting/http_report_client.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <utility>

#include "reporting/envelope.h"
#include "reporting/stack_trace.h"

namespace wh::reporting {
namespace {

// Blocks every signal in the calling thread while alive, so that a thread
// started meanwhile inherits a full mask from its first instruction.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

HttpReportClient::HttpReportClient(HttpClientOptions options,
                                   std::unique_ptr<HttpTransport> transport)
    : options_(std::move(options)),
      transport_(std::move(transport)),
      envelope_url_(options_.dsn.EnvelopeUrl()),
      auth_header_(options_.dsn.AuthHeader(SdkClient())),
      public_dsn_(options_.dsn.PublicText()) {
  AllSignalsBlocked blocked;
  sender_ = std::thread([this] { Run(); });
}

HttpReportClient::~HttpReportClient() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  transport_->Cancel();
  wake_.notify_all();
  sender_.join();
}

WallTime HttpReportClient::Now() const {
  return options_.clock != nullptr ? options_.clock->Now() : WallTime::Now();
}

void HttpReportClient::Capture(Event event) {
  if (options_.attach_stacktrace && event.stack.empty()) {
    // Leave out this function's own frame.
    event.stack = CaptureStack(1);
    event.thread_id = CurrentThreadId();
  }
  EventContext context{NewEventId(), event.time.value_or(Now()),
                       event.release.empty() ? options_.release : event.release,
                       options_.environment, options_.server_name};
  Queued queued{context.event_id, EventPayload(event, context)};

  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_ || queue_.size() >= options_.queue_limit ||
      limits_.EventLimited(options_.monotonic_now())) {
    return;
  }
  queue_.push_back(std::move(queued));
  wake_.notify_one();
}

bool HttpReportClient::Flush(std::chrono::milliseconds timeout) {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  // Timed waits on the system clock: libstdc++ turns a wait on the steady
  // clock (wait_for) into pthread_cond_clockwait, which glibc has only since
  // 2.30, and the portable build runs on 2.28. The deadline stays on the
  // steady clock and each wait is a slice of at most 100 ms, so a step of
  // the system time forward costs nothing and a step back during a slice
  // lengthens that slice only.
  constexpr steady_clock::duration kSlice = std::chrono::milliseconds(100);
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  while (!queue_.empty() || sending_) {
    const steady_clock::duration left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return false;
    drained_.wait_until(lock, system_clock::now() + std::min(left, kSlice));
  }
  return true;
}

void HttpReportClient::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    // A limit may have started after this event was queued.
    if (limits_.EventLimited(options_.monotonic_now())) {
      if (queue_.empty()) drained_.notify_all();
      continue;
    }
    sending_ = true;
    lock.unlock();

    HttpRequest request;
    request.url = envelope_url_;
    request.headers = {{"Content-Type", "application/x-sentry-envelope"},
                       {"X-Sentry-Auth", auth_header_}};
    request.user_agent = SdkClient();
    request.body =
        BuildEnvelope(next.event_id, next.payload, Now(), public_dsn_);
    request.timeout = options_.send_timeout;
    Result<HttpResponse> response = transport_->Post(request);

    lock.lock();
    sending_ = false;
    // No answer, or an answer other than success or a limit: the event is
    // dropped either way; only the limits are remembered.
    if (response) {
      limits_.Update(response->status, response->retry_after,
                     response->rate_limits, options_.monotonic_now());
    }
    if (queue_.empty()) drained_.notify_all();
  }
  sending_ = false;
  drained_.notify_all();
}

}  // namespace wh::reporting
