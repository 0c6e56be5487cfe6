// The log writer of the service: it sits between the process-wide logger
// and the real sink (system log or standard error), hands every line to
// the sink unchanged and keeps it in the Reporter as a breadcrumb, so that
// every error report carries the last log lines.
//
//   BreadcrumbWriter writer(&sink, reporter);
//   log::SetOutput(&writer);
//
// Thread-safety: Write is called by the process-wide logger under its lock;
// the Reporter takes breadcrumbs from any thread.
#ifndef WARDENHALL_REPORTING_BREADCRUMB_WRITER_H_
#define WARDENHALL_REPORTING_BREADCRUMB_WRITER_H_

#include <string_view>

#include "common/result.h"
#include "logging/log.h"
#include "reporting/reporter.h"

namespace wh::reporting {

class BreadcrumbWriter : public log::Writer {
 public:
  // `next` (nullptr: none) and `reporter` are borrowed and must outlive the
  // writer.
  BreadcrumbWriter(log::Writer* next, Reporter& reporter)
      : next_(next), reporter_(reporter) {}

  BreadcrumbWriter(const BreadcrumbWriter&) = delete;
  BreadcrumbWriter& operator=(const BreadcrumbWriter&) = delete;

  // Saves `data` as a breadcrumb (Reporter::SaveBreadcrumb: only when the
  // Reporter is enabled), then forwards it to the next writer and returns
  // that writer's result; "logger has no output" (kInternal) without one.
  // The breadcrumb is kept even when forwarding fails.
  Status Write(std::string_view data) override;

 private:
  log::Writer* next_;
  Reporter& reporter_;
};

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_BREADCRUMB_WRITER_H_
