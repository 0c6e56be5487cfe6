// Logging set-up of the cache service: the log sink, the Reporter, and the
// BreadcrumbWriter in front of the sink that becomes the output of the
// process-wide logger.
//
// ConfigureLogging runs once at service start, after the agent
// configuration has been read:
//
//   AgentConfigResult agent = ReadConfig(fs, kAgentConfigPath);
//   if (agent.error) {
//     log::Errorf("failed to read wardenhall config: {}", *agent.error);
//   }
//   Reporter& reporter = ConfigureLogging(agent.enable, argv[0]);
//
// Thread-safety: call ConfigureLogging on the main thread before other
// threads start; the Reporter it returns may then be used from any thread.
#ifndef WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_
#define WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "logging/syslog_writer.h"
#include "reporting/report_client.h"
#include "reporting/reporter.h"

namespace wh::reporting {

// The client options of this build: the DSN and release build settings
// (both empty unless set when building) with stack traces attached.
ClientOptions BuildClientOptions();

struct LoggingOptions {
  // Where to look for the syslog daemon; the defaults of SyslogOptions.
  log::SyslogOptions syslog;
  // Options handed to `client_factory`. Default: BuildClientOptions().
  ClientOptions client = BuildClientOptions();
  // Builds the report client. Default: NewReportClient.
  ClientFactory client_factory = NewReportClient;
  // How long the crash capture waits for reports to be sent.
  std::chrono::milliseconds flush_timeout = std::chrono::seconds(3);
  // How many log lines each report carries.
  size_t breadcrumb_limit = 10;
};

// Opens the log sink and installs the log writer; never fails.
//
// The sink is the system log (tag: the base name of `program_path`) when a
// syslog socket answers, and then the date and time prefix is turned off;
// otherwise it is standard error and the prefix stays as it is. The
// Reporter is built from `options` and enabled when `enable` is set; a
// BreadcrumbWriter over the sink and the Reporter becomes the output of the
// process-wide logger. If the Reporter cannot be built (a bad DSN), the
// error text is logged with log::Error to the unchanged output (standard
// error) and an empty, disabled Reporter is returned.
//
// Returns the Reporter. It, the sink and the writer live in static storage
// until the process ends, as the process-wide logger's output must: the
// log is written from every thread up to the process's end.
Reporter& ConfigureLogging(bool enable, std::string_view program_path,
                           const LoggingOptions& options = {});

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_
