/*
 * Copies log lines to the Reporter on their way out.
 */
#include "reporting/breadcrumb_writer.h"

namespace wh::reporting {

Status BreadcrumbWriter::Write(std::string_view data) {
  // Runs before the null check, so a missing sink costs no breadcrumb.
  reporter_.SaveBreadcrumb(data);
  if (next_ == nullptr) return Error::Internal("logger has no output");
  return next_->Write(data);
}

}  // namespace wh::reporting
