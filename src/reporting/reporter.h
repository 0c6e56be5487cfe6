// The Reporter: the service's error-report API. It holds the report client
// and the breadcrumbs (the newest log lines, fed by a BreadcrumbWriter, see
// breadcrumb_writer.h), and turns errors and crashes into reports that
// carry them. Reports come from CaptureError (an error worth telling the
// developers about), CapturePanic (the crash capture run on the way out of
// the service routine and of the worker thread) and CaptureEarlier (a
// native crash of an earlier run, see earlier_crashes.h). Until Enable is
// called nothing is kept or sent.
//
// What leaves the host is bounded and holds no key text: a breadcrumb, an
// error's text and a crash's message are cut to kMaxReportTextBytes, and one
// that holds PEM armour ("-----BEGIN") is replaced by a placeholder with
// its length ("<1,734 bytes, not shown>"). The log lines themselves name
// outside values only as common/shown.h allows; a crash's text, which may
// come from any library, also loses every long run of base64
// (WithoutBase64Runs).
//
//   auto reporter = NewReporter(options, std::chrono::seconds(3), 10);
//   if (!reporter) { ... }
//   if (enable) (*reporter)->Enable();
//   (*reporter)->CaptureError(Error::Invalid("unable to parse version: x"));
//
// Thread-safety: SaveBreadcrumb, CaptureError, CapturePanic, CaptureEarlier
// and Flush may be called from any thread; the scope has a lock of its own.
// Enable is called once, at start-up.
#ifndef WARDENHALL_REPORTING_REPORTER_H_
#define WARDENHALL_REPORTING_REPORTER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/result.h"
#include "common/wall_time.h"
#include "reporting/report_client.h"

namespace wh::reporting {

// The most a breadcrumb, an error's text or a crash's message carries.
inline constexpr size_t kMaxReportTextBytes = 2048;

class Reporter {
 public:
  // An empty Reporter: not enabled, no client. Every capture does nothing.
  Reporter() = default;

  // `clock` stamps breadcrumbs; nullptr means the system clock. Not enabled
  // yet.
  Reporter(std::unique_ptr<ReportClient> client,
           std::chrono::milliseconds flush_timeout, size_t breadcrumb_limit,
           Clock* clock = nullptr);

  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Turns reporting on for good.
  void Enable();
  bool enabled() const { return enabled_.load(std::memory_order_acquire); }

  // When enabled, adds `message` as a breadcrumb (level "info", type "Log",
  // stamped now), keeping the newest `breadcrumb_limit`.
  void SaveBreadcrumb(std::string_view message);

  // When enabled, queues an exception report at level "error" for `err`,
  // with the breadcrumbs held right now. Does not wait for sending.
  void CaptureError(const wh::Error& err);

  // The crash capture, for a clean-up step on the way out of a routine:
  //
  //   catch (...) { auto failure = std::current_exception();
  //                 /* other clean-up steps */
  //                 reporter.CapturePanic(failure);
  //                 std::rethrow_exception(failure); }
  //
  // Does nothing unless enabled and `failure` is set. Otherwise reports the
  // failure at level "fatal": a std::exception (or wh::Error) as an exception
  // report with its demangled type name and text, a thrown C string or
  // std::string as a message report, anything else not at all. Then waits up
  // to the flush timeout for queued reports to be sent.
  //
  // It never rethrows: the caller rethrows `failure` after its clean-up
  // steps, so the process still ends as an unhandled failure does.
  void CapturePanic(std::exception_ptr failure);

  // When enabled, queues `event` as it is: a report made from what an
  // earlier run left behind (its own level, stack, time and no
  // breadcrumbs of this run). Does not wait for sending.
  void CaptureEarlier(Event event);

  // When enabled, waits up to the flush timeout for reports already queued
  // to be sent; returns at once when none are. For an early end of the
  // service that would otherwise cut off a report captured just before.
  void Flush();

  // The breadcrumbs held right now, oldest first.
  std::vector<Breadcrumb> Breadcrumbs() const { return scope_.Breadcrumbs(); }

 private:
  std::unique_ptr<ReportClient> client_;
  Scope scope_;
  std::atomic<bool> enabled_{false};
  std::chrono::milliseconds flush_timeout_{0};
  size_t breadcrumb_limit_ = 0;
};

// Builds the client from `options` with `factory` and returns a Reporter
// over it, not yet enabled. Fails with the factory's error, for example
// when the DSN cannot be parsed.
Result<std::unique_ptr<Reporter>> NewReporter(
    const ClientOptions& options, std::chrono::milliseconds flush_timeout,
    size_t breadcrumb_limit, const ClientFactory& factory = NewReportClient);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_REPORTER_H_
