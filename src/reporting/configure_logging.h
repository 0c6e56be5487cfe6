// Logging set-up of the cache service: the log sink, the error-reporting
// Logger in front of it, and the process-wide `logger`.
//
// ConfigureLogging runs once at service start, after the agent
// configuration has been read:
//
//   AgentConfigResult agent = ReadConfig(fs, kAgentConfigPath);
//   if (agent.error) {
//     log::Errorf("failed to read wardenhall config: {}", *agent.error);
//   }
//   Logger& logger = ConfigureLogging(agent.enable, argv[0]);
//
// Thread-safety: call ConfigureLogging on the main thread before other
// threads start; ProcessLogger may then be called from any thread.
#ifndef WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_
#define WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_

#include <chrono>
#include <cstddef>
#include <string_view>

#include "logging/syslog_writer.h"
#include "reporting/logger.h"
#include "reporting/report_client.h"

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

// Opens the log sink and installs the Logger; never fails.
//
// The sink is the system log (tag: the base name of `program_path`) when a
// syslog socket answers, and then the date and time prefix is turned off;
// otherwise it is standard error and the prefix stays as it is. The Logger
// forwards to the sink, is enabled when `enable` is set, and becomes the
// output of the process-wide logger. If the Logger cannot be built (a bad
// DSN), the error text is logged with log::Error to the unchanged output
// (standard error) and an empty, disabled Logger is returned.
//
// Returns the process-wide Logger (static storage, lives until the process
// ends), the same one that ProcessLogger() returns afterwards.
Logger& ConfigureLogging(bool enable, std::string_view program_path,
                         const LoggingOptions& options = {});

// The process-wide Logger: the one ConfigureLogging returned, or an empty,
// disabled Logger before it has run.
Logger& ProcessLogger();

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_CONFIGURE_LOGGING_H_
