#include "reporting/report_client.h"

#include <cstdlib>
#include <utility>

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
    breadcrumbs_.erase(breadcrumbs_.begin(),
                       breadcrumbs_.end() - static_cast<std::ptrdiff_t>(limit));
  }
}

std::vector<Breadcrumb> Scope::Breadcrumbs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return breadcrumbs_;
}

Result<std::unique_ptr<ReportClient>> NewReportClient(
    const ClientOptions& options) {
  std::string dsn = options.dsn;
  if (dsn.empty()) {
    const char* env = std::getenv("SENTRY_DSN");
    if (env != nullptr) dsn = env;
  }
  if (dsn.empty()) {
    return std::unique_ptr<ReportClient>(new NoopReportClient());
  }
  return Error::Internal("error reporting is not available in this build");
}

void MemoryReportClient::Capture(Event event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(event));
}

bool MemoryReportClient::Flush(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(mu_);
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
