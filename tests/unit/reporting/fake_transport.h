// A scripted HttpTransport for the report client's tests.
//
// The script outlives the client; the transport the client owns forwards to
// it. Replies are taken in order (a 200 once they run out); while `hold` is
// set, Post waits inside until Release() or Cancel().
#ifndef WARDENHALL_TESTS_UNIT_REPORTING_FAKE_TRANSPORT_H_
#define WARDENHALL_TESTS_UNIT_REPORTING_FAKE_TRANSPORT_H_

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "reporting/http_transport.h"

namespace wh::reporting {

struct TransportScript {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Result<HttpResponse>> replies;
  std::vector<HttpRequest> requests;
  bool hold = false;
  bool cancelled = false;
  // Whether SIGINT and SIGTERM were blocked in the thread that called Post.
  std::vector<bool> signals_blocked;

  void Reply(Result<HttpResponse> reply) {
    std::lock_guard<std::mutex> lock(mu);
    replies.push_back(std::move(reply));
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mu);
    hold = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu);
    hold = false;
    changed.notify_all();
  }
  // Waits until `n` requests have arrived; false after 10 s.
  bool WaitForRequests(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return requests.size() >= n; });
  }
  std::vector<HttpRequest> Requests() {
    std::lock_guard<std::mutex> lock(mu);
    return requests;
  }
};

class FakeTransport : public HttpTransport {
 public:
  explicit FakeTransport(TransportScript* script) : s_(script) {}

  Result<HttpResponse> Post(const HttpRequest& request) override {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->signals_blocked.push_back(sigismember(&mask, SIGINT) == 1 &&
                                  sigismember(&mask, SIGTERM) == 1);
    s_->requests.push_back(request);
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return !s_->hold || s_->cancelled; });
    if (s_->cancelled) return Error::Io("report send: cancelled");
    if (s_->replies.empty()) return HttpResponse{200, "", ""};
    Result<HttpResponse> reply = std::move(s_->replies.front());
    s_->replies.pop_front();
    return reply;
  }

  void Cancel() override {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->cancelled = true;
    s_->changed.notify_all();
  }

 private:
  TransportScript* s_;
};

}  // namespace wh::reporting

#endif  // WARDENHALL_TESTS_UNIT_REPORTING_FAKE_TRANSPORT_H_
