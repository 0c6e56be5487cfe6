/*
 * Builds the report client from options and environment, and implements the breadcrumb list and
 * the in-memory client. NewReportClient fills blank options first, then the DSN decides: empty
 * gives the no-op client, an unparsable one an error, anything else an HTTP client over curl.
 * Scope and MemoryReportClient each guard their vectors with a mutex and return copies, so callers
 * can read them without holding the lock.
 */
#include "reporting/report_client.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "reporting/dsn.h"
#include "reporting/http_report_client.h"
#include "reporting/http_transport.h"

namespace wh::reporting {

void Scope::AddBreadcrumb(Breadcrumb breadcrumb, size_t limit) {
  std::lock_guard<std::mutex> lock(mu_);
  if (breadcrumb.timestamp == 0) {
    breadcrumb.timestamp =
        clock_ != nullptr
            ? clock_->Now().sec
            : std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  }
  breadcrumbs_.push_back(std::move(breadcrumb));
  if (breadcrumbs_.size() > limit) {
    // With 11 held and a limit of 10 the first one goes; a limit of 0 empties the list.
    breadcrumbs_.erase(breadcrumbs_.begin(),
                       breadcrumbs_.end() - static_cast<std::ptrdiff_t>(limit));
  }
}

std::vector<Breadcrumb> Scope::Breadcrumbs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return breadcrumbs_;
}

ClientOptions WithEnvironmentDefaults(
    ClientOptions options,
    const std::function<const char*(const char*)>& getenv) {
  auto fill = [&](std::string& option, const char* variable) {
    if (!option.empty()) return;
    const char* value = getenv(variable);
    // The assignment copies the text, so the options keep no pointer into the environment.
    if (value != nullptr) option = value;
  };
  fill(options.dsn, "SENTRY_DSN");
  fill(options.release, "SENTRY_RELEASE");
  fill(options.environment, "SENTRY_ENVIRONMENT");
  return options;
}

Result<std::unique_ptr<ReportClient>> NewReportClient(
    const ClientOptions& options) {
  ClientOptions filled = WithEnvironmentDefaults(options);
  if (filled.dsn.empty()) {
    return std::unique_ptr<ReportClient>(new NoopReportClient());
  }
  Result<Dsn> dsn = ParseDsn(filled.dsn);
  if (!dsn) return dsn.error();

  HttpClientOptions http;
  http.dsn = std::move(*dsn);
  http.attach_stacktrace = filled.attach_stacktrace;
  http.release = filled.release;
  http.environment = filled.environment;
  // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it;
  // on failure server_name keeps its default.
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0) http.server_name = host;
  return std::unique_ptr<ReportClient>(
      new HttpReportClient(std::move(http), NewCurlTransport()));
}

void MemoryReportClient::Capture(Event event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(event));
}

bool MemoryReportClient::Flush(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mu_);
  // Nothing is ever pending here, so the call only records the timeout and returns without waiting
  // for it.
  flushes_.push_back(timeout);
  return true;
}

std::vector<Event> MemoryReportClient::events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

std::vector<std::chrono::milliseconds> MemoryReportClient::flushes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return flushes_;
}

}  // namespace wh::reporting
