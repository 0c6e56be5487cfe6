// What the cache service uses outside itself, as objects that main builds
// from the host and hands to RunSSLCache (service/lifecycle.h); tests hand
// in fakes of the same objects.
//
//   FileSystem& fs = HostFileSystem();
//   const PanelProbes panels =
//       MakePanelProbes(fs, HostCommandRunner(), kHostReadAheadThreads);
//   HostReporting reporting(fs, argv[0]);
//   ServiceHost host;
//   host.config = ConfigSources{argv[0], args, env, &HostUserDb()};
//   host.os_release = ReadOsRelease(fs);
//   host.fs = &fs;
//   host.clock = &SystemClock();
//   host.reporting = &reporting;
//   host.panels = &panels;
//   host.make_updater = SslCacheUpdaters(fs, SystemClock(),
//                                        kHostReadAheadThreads);
//   RunSSLCache(host);
//
// Thread-safety: the host is set up on the main thread before RunSSLCache
// and not changed afterwards. Everything it points to must live until the
// process ends: the worker thread uses the clock and what the factories
// made up to then, and the process ends without stopping it.
#ifndef WARDENHALL_SERVICE_SERVICE_HOST_H_
#define WARDENHALL_SERVICE_SERVICE_HOST_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"
#include "hostfacts/os_release.h"
#include "panel/detection.h"
#include "panel/panel.h"
#include "reporting/agent_config.h"
#include "reporting/reporter.h"
#include "service/config.h"

namespace wh {

// The agent configuration the service reads its reporting switch from.
using reporting::kAgentConfigPath;

// The service's error reporting, set up in three steps at start-up.
class ServiceReporting {
 public:
  virtual ~ServiceReporting() = default;

  // Installs the native crash handler (reporting/crash_handler.h); called
  // first, so that a crash anywhere after it leaves a record.
  virtual Status InstallCrashHandler() = 0;
  // Opens the log sink, installs the process-wide logger's output and
  // returns the Reporter, enabled when `enable` is set. The Reporter lives
  // until the process ends.
  virtual reporting::Reporter& ConfigureLogging(bool enable) = 0;
  // Reports the crash records that earlier runs left; called once logging
  // is set up.
  virtual void ReportEarlierCrashes(reporting::Reporter& reporter) = 0;
};

// The real one: the crash records under reporting::kCrashRecordDir, read
// through `fs`; the log sink and Reporter of reporting/configure_logging.h,
// the system log's tag being the base name of `program_path`.
class HostReporting : public ServiceReporting {
 public:
  // `fs` is borrowed and must outlive this object.
  HostReporting(FileSystem& fs, std::string program_path)
      : fs_(fs), program_path_(std::move(program_path)) {}

  Status InstallCrashHandler() override;
  reporting::Reporter& ConfigureLogging(bool enable) override;
  void ReportEarlierCrashes(reporting::Reporter& reporter) override;

 private:
  FileSystem& fs_;
  const std::string program_path_;
};

// The cache rebuild as the service drives it.
class CacheUpdater {
 public:
  virtual ~CacheUpdater() = default;

  // Removes temporary files that killed rebuilds left next to the cache;
  // called once, before the forced rebuild.
  virtual void RemoveLeftovers() = 0;
  // Rebuilds the cache when forced or when the panel's sources changed.
  virtual Status Update(Panel& panel, bool force) = 0;
};

// Makes the cache updater for the parsed configuration (test mode, the
// cache file's owner).
using CacheUpdaterFactory =
    std::function<std::unique_ptr<CacheUpdater>(const Config& config)>;

// Updaters over cache/update_cycle.h's SslCacheUpdater writing the cache at
// its fixed path through `fs`, with the configuration's test mode and owner
// and `read_ahead_threads` (CacheFileSettings). `fs` and `clock` are
// borrowed and must outlive every updater made.
CacheUpdaterFactory SslCacheUpdaters(FileSystem& fs, Clock& clock,
                                     size_t read_ahead_threads);

// Blocks SIGINT and SIGTERM in the calling thread; threads it starts
// afterwards inherit the mask.
void BlockStopSignals();

// Blocks SIGINT and SIGTERM in the calling thread and waits for one of them:
// a queue of one signal, and the signals no longer stop the process.
void WaitForStopSignal();

// WaitForStopSignal for at most `timeout`: true when a signal arrived.
bool WaitForStopSignalWithin(std::chrono::nanoseconds timeout);

// Starts `routine` on a detached thread; "Resource temporarily unavailable"
// (kIo) when none can be started.
Status StartThread(std::function<void()> routine);

struct ServiceHost {
  // The options, environment and user database that GetConfig reads.
  ConfigSources config;
  // The OS identity: its "ID" is logged ("running on <id>") and picks the
  // panel's environment in detection.
  OsRelease os_release;
  // REQUIRES: not null, for each of the pointers below.
  FileSystem* fs = nullptr;  // the agent configuration and the PID file
  Clock* clock = nullptr;    // the worker's pause between checks (Sleep)
  ServiceReporting* reporting = nullptr;
  const PanelProbes* panels = nullptr;
  // Called once, after the panel is detected.
  CacheUpdaterFactory make_updater;
  std::string agent_config_path = kAgentConfigPath;
  // Blocks until SIGINT or SIGTERM arrives; REQUIRES: the signals are
  // blocked in every thread of the process (RunSSLCache blocks them in the
  // main thread before the worker starts, which inherits the mask).
  std::function<void()> wait_for_stop_signal = WaitForStopSignal;
  // Waits as wait_for_stop_signal does, but at most `timeout`; returns
  // whether a stop signal arrived. Used only when the worker thread could
  // not be started (start_thread failed).
  std::function<bool(std::chrono::nanoseconds timeout)>
      wait_for_stop_signal_within = WaitForStopSignalWithin;
  // Runs `routine` on a new detached thread; fails when no thread can be
  // started (a process or memory limit).
  std::function<Status(std::function<void()> routine)> start_thread =
      StartThread;
};

}  // namespace wh

#endif  // WARDENHALL_SERVICE_SERVICE_HOST_H_
