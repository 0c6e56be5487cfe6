#include "reporting/configure_logging.h"

#include <memory>
#include <utility>

#include "common/base_name.h"
#include "logging/log.h"

#ifndef WH_REPORT_DSN
#define WH_REPORT_DSN ""
#endif
#ifndef WH_BUILD_VERSION
#define WH_BUILD_VERSION ""
#endif

namespace wh::reporting {
namespace {

struct ProcessLogging {
  std::unique_ptr<log::Writer> sink;  // the syslog writer, when reached
  std::unique_ptr<Logger> installed;  // output of the process-wide logger
  std::unique_ptr<Logger> empty;      // stands in when no Logger was built
  Logger* current = nullptr;
};

ProcessLogging& State() {
  static ProcessLogging* state = new ProcessLogging();  // never destroyed
  return *state;
}

Logger& EmptyLogger(ProcessLogging& s) {
  if (s.empty == nullptr) s.empty = std::make_unique<Logger>();
  return *s.empty;
}

}  // namespace

ClientOptions BuildClientOptions() {
  ClientOptions options;
  options.dsn = WH_REPORT_DSN;
  options.attach_stacktrace = true;
  options.release = WH_BUILD_VERSION;
  return options;
}

Logger& ConfigureLogging(bool enable, std::string_view program_path,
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

  Result<std::unique_ptr<Logger>> logger =
      NewLogger(next, options.client, options.flush_timeout,
                options.breadcrumb_limit, options.client_factory);
  if (!logger) {
    log::Error(logger.error());
    s.current = &EmptyLogger(s);
    return *s.current;
  }
  if (enable) (*logger)->Enable();
  log::SetOutput(logger->get());
  // Only now may an earlier set-up go away: the output has moved on.
  s.installed = std::move(*logger);
  s.sink = std::move(sink);
  s.current = s.installed.get();
  return *s.current;
}

Logger& ProcessLogger() {
  ProcessLogging& s = State();
  return s.current != nullptr ? *s.current : EmptyLogger(s);
}

}  // namespace wh::reporting
