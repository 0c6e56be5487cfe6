#include "reporting/configure_logging.h"

#include <memory>
#include <utility>

#include "common/base_name.h"
#include "logging/log.h"
#include "reporting/breadcrumb_writer.h"

#ifndef WH_REPORT_DSN
#define WH_REPORT_DSN ""
#endif
#ifndef WH_BUILD_VERSION
#define WH_BUILD_VERSION ""
#endif

namespace wh::reporting {
namespace {

// What the process-wide logger's output needs, kept until the process ends.
struct ProcessLogging {
  // The syslog writer, when reached.
  std::unique_ptr<log::Writer> sink;
  // Takes the writer's lines as breadcrumbs.
  std::unique_ptr<Reporter> reporter;
  // The output of the process-wide logger.
  std::unique_ptr<BreadcrumbWriter> writer;
  // Stands in when no Reporter could be built.
  std::unique_ptr<Reporter> empty;
};

ProcessLogging& State() {
  static ProcessLogging* state = new ProcessLogging();  // never destroyed
  return *state;
}

}  // namespace

ClientOptions BuildClientOptions() {
  ClientOptions options;
  options.dsn = WH_REPORT_DSN;
  options.attach_stacktrace = true;
  options.release = WH_BUILD_VERSION;
  return options;
}

Reporter& ConfigureLogging(bool enable, std::string_view program_path,
                           const LoggingOptions& options) {
  ProcessLogging& s = State();
  std::unique_ptr<log::Writer> sink;
  log::Writer* next = &log::StandardError();
  auto syslog = log::SyslogWriter::Dial(BaseName(program_path), options.syslog);
  if (syslog) {
    // Every syslog record carries its own time stamp.
    log::SetPrefix(false);
    sink = std::move(*syslog);
    next = sink.get();
  }

  Result<std::unique_ptr<Reporter>> reporter =
      NewReporter(options.client, options.flush_timeout,
                  options.breadcrumb_limit, options.client_factory);
  if (!reporter) {
    log::Error(reporter.error());
    if (s.empty == nullptr) s.empty = std::make_unique<Reporter>();
    return *s.empty;
  }
  if (enable) (*reporter)->Enable();
  auto writer = std::make_unique<BreadcrumbWriter>(next, **reporter);
  log::SetOutput(writer.get());
  // Only now may an earlier set-up go away: the output has moved on.
  s.writer = std::move(writer);
  s.reporter = std::move(*reporter);
  s.sink = std::move(sink);
  return *s.reporter;
}

}  // namespace wh::reporting
