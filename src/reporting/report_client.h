// The error-report client seam: what the Reporter needs from a client that
// sends error and crash reports to the error-tracking server.
//
// A report is an Event: an exception (type and value) or a message, at level
// "error" or "fatal", with a copy of the breadcrumbs (the last log lines)
// that the Reporter's Scope held when it was captured. A client queues events
// and sends them in the background; Flush waits for the queue to drain.
//
// Implementations: the no-op client for an empty DSN (accepts every capture,
// sends nothing), HttpReportClient (http_report_client.h), which sends
// events to the error-tracking server, and MemoryReportClient, which keeps
// every event so tests can look at them.
//
// Thread-safety: ReportClient implementations and Scope are safe to call
// from any thread.
#ifndef WARDENHALL_REPORTING_REPORT_CLIENT_H_
#define WARDENHALL_REPORTING_REPORT_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/wall_time.h"

namespace wh::reporting {

// Options for building a client. Options left empty are filled from the
// process environment by the client (SENTRY_DSN, SENTRY_RELEASE,
// SENTRY_ENVIRONMENT).
struct ClientOptions {
  // "https://<public key>@<host>/<project>"; empty (after SENTRY_DSN) means
  // a client that sends nothing.
  std::string dsn;
  // Message reports also carry the capturing thread's stack. Default off.
  bool attach_stacktrace = false;
  // The build version; empty by default.
  std::string release;
  // Deployment environment; empty by default.
  std::string environment;
};

struct Breadcrumb {
  std::string message;
  std::string level = "info";
  std::string type = "Log";
  // Whole seconds since 1970-01-01 UTC; 0 means "not set yet", and
  // Scope::AddBreadcrumb sets it to the current time.
  int64_t timestamp = 0;

  bool operator==(const Breadcrumb&) const = default;
};

struct ExceptionValue {
  std::string type;   // e.g. "std::runtime_error" or "wh::Error"
  std::string value;  // what() or the error text

  bool operator==(const ExceptionValue&) const = default;
};

// One frame of a captured stack.
struct StackFrame {
  uintptr_t instruction_addr = 0;
  std::string function;      // demangled; empty when the binary has no symbol
  std::string package;       // path of the binary or library; may be empty
  uintptr_t image_addr = 0;  // where that binary is loaded; 0 when unknown

  bool operator==(const StackFrame&) const = default;
};

// An object loaded in the reporting (or crashed) process: what the server
// needs to match the stack's addresses with the object's debug information,
// found by its GNU build id.
struct DebugImage {
  std::string code_file;     // its path
  std::string build_id;      // GNU build id in hex; empty when it has none
  uintptr_t image_addr = 0;  // where it is loaded (its load bias)
  uint64_t image_size = 0;   // the span of its segments from there

  bool operator==(const DebugImage&) const = default;
};

struct Event {
  std::string level;                        // "error" or "fatal"
  std::optional<ExceptionValue> exception;  // set for exception reports
  std::string message;                      // the text of a message report
  std::vector<Breadcrumb> breadcrumbs;      // oldest first
  // The capturing thread's stack, oldest frame first; filled by a client
  // that attaches stack traces. `thread_id` is that thread's kernel id.
  std::vector<StackFrame> stack;
  int64_t thread_id = 0;

  // Set for a process that died of a signal and is reported by a later
  // run (earlier_crashes.h): the signal and its si_code. The event also
  // carries its own time and the crashed build's release then.
  struct Signal {
    int number = 0;
    int code = 0;
    bool operator==(const Signal&) const = default;
  };
  std::optional<Signal> signal;
  std::optional<WallTime> time;  // when it happened; unset: when captured
  std::string release;           // empty: the client's release
  // The objects the process had loaded; set for fatal reports, so that a
  // server holding the build's debug information can name the frames.
  std::vector<DebugImage> images;
};

// The breadcrumb list that goes with every report.
class Scope {
 public:
  // `clock` stamps breadcrumbs; nullptr means the system clock. Borrowed.
  explicit Scope(Clock* clock = nullptr) : clock_(clock) {}

  // Sets an unset timestamp to now (whole seconds), appends the breadcrumb
  // and drops the oldest ones while more than `limit` are held.
  void AddBreadcrumb(Breadcrumb breadcrumb, size_t limit);
  // A copy of the breadcrumbs, oldest first.
  std::vector<Breadcrumb> Breadcrumbs() const;

 private:
  Clock* clock_;
  mutable std::mutex mu_;
  std::vector<Breadcrumb> breadcrumbs_;  // guarded by mu_
};

class ReportClient {
 public:
  virtual ~ReportClient() = default;
  // Queues `event` for sending; never blocks on the network. A full queue or
  // a client without a DSN drops the event silently.
  virtual void Capture(Event event) = 0;
  // Waits until every queued event has been sent or `timeout` has passed.
  // Returns true when the queue drained in time.
  virtual bool Flush(std::chrono::milliseconds timeout) = 0;
};

// Returns `options` with its empty DSN, release and environment taken from
// SENTRY_DSN, SENTRY_RELEASE and SENTRY_ENVIRONMENT as `getenv` reports them
// (unset and empty variables leave the option empty). Options already set
// win over the variables.
ClientOptions WithEnvironmentDefaults(
    ClientOptions options,
    const std::function<const char*(const char*)>& getenv = std::getenv);

// Builds the client for `options` after WithEnvironmentDefaults. With an
// empty DSN this is a client that accepts every capture and sends nothing.
// Otherwise it is an HttpReportClient over libcurl with its background
// thread started; it fails with ParseDsn's error (kInvalid) when the DSN
// cannot be parsed. The caller owns the client.
Result<std::unique_ptr<ReportClient>> NewReportClient(
    const ClientOptions& options);

// How the Reporter set-up builds its client; tests hand in their own.
using ClientFactory =
    std::function<Result<std::unique_ptr<ReportClient>>(const ClientOptions&)>;

// A client that sends nothing.
class NoopReportClient : public ReportClient {
 public:
  void Capture(Event) override {}
  bool Flush(std::chrono::milliseconds) override { return true; }
};

// Keeps every captured event in memory, for tests.
class MemoryReportClient : public ReportClient {
 public:
  void Capture(Event event) override;
  bool Flush(std::chrono::milliseconds timeout) override;

  std::vector<Event> events() const;
  // Timeouts of the Flush calls, in call order.
  std::vector<std::chrono::milliseconds> flushes() const;

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;                       // guarded by mu_
  std::vector<std::chrono::milliseconds> flushes_;  // guarded by mu_
};

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_REPORT_CLIENT_H_
