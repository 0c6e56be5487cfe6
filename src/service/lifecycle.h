// The cache service from start to end: start-up in a fixed order, one forced
// rebuild, then either the end (once mode) or the serve loop, in which the
// main thread waits for SIGINT or SIGTERM while one worker thread checks the
// panel's sources after every interval. Where no thread can be started (a
// process limit), the main thread says so and does the checks itself
// between its waits for the signal.
//
// A native crash (a fatal signal) leaves a crash record that the next start
// reports (reporting/crash_handler.h, reporting/earlier_crashes.h).
//
// Ways out of RunSSLCache:
//   - returns kReturned after running the clean-up steps ("exiting", PID
//     file removal, crash capture): once mode, or a stop signal;
//   - returns kExitNow without running them: no panel was detected (the PID
//     file stays on disk); the caller ends the process with status 0;
//   - a bad configuration ends the process with status 1 through Fatal;
//   - a crash (exception) runs the clean-up steps registered so far and is
//     thrown on, so the process ends as an unhandled crash does.
//
// Thread-safety: RunSSLCache runs once, on the main thread. Everything the
// worker reads is set before it starts.
#ifndef WARDENHALL_SERVICE_LIFECYCLE_H_
#define WARDENHALL_SERVICE_LIFECYCLE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/result.h"
#include "common/user_db.h"
#include "panel/panel.h"
#include "reporting/logger.h"
#include "service/config.h"

namespace wh {

inline constexpr char kAgentConfigPath[] =
    "/etc/sysconfig/wardenhall/wardenhall.config";

// WaitForStopSignal (below) for at most `timeout`: true when a signal
// arrived.
bool WaitForStopSignalWithin(std::chrono::nanoseconds timeout);

// Starts `routine` on a detached thread; "Resource temporarily unavailable"
// (kIo) when none can be started.
Status StartThread(std::function<void()> routine);

// Everything the service touches outside itself; the real values come from
// DefaultServiceHost, tests replace single members.
struct ServiceHost {
  FileSystem* fs = nullptr;       // the process-wide file-system handle
  UserDb* users = nullptr;
  std::string program_path;       // argv[0]
  std::vector<std::string> args;  // argv[1..]
  EnvLookup env;
  std::string agent_config_path = kAgentConfigPath;
  // Installs the native crash handler (reporting/crash_handler.h); called
  // first, so that a crash anywhere after it leaves a record. May be empty.
  std::function<Status()> install_crash_handler;
  // Opens the log sink and installs the process-wide Logger.
  std::function<reporting::Logger&(bool enable)> configure_logging;
  // Reports the crash records that earlier runs left; called once logging
  // is set up. May be empty.
  std::function<void(reporting::Logger&)> report_earlier_crashes;
  std::function<std::shared_ptr<Panel>()> get_panel;
  // Removes temporary files that killed rebuilds left next to the cache;
  // called once, before the forced rebuild. May be empty.
  std::function<void()> remove_leftovers;
  // Rebuilds the cache when forced or when the panel's sources changed.
  std::function<Status(Panel& panel, bool force)> update_ssl_cache;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Blocks until SIGINT or SIGTERM arrives; REQUIRES: the signals are
  // blocked in every thread of the process (RunSSLCache blocks them in the
  // main thread before the worker starts, which inherits the mask).
  std::function<void()> wait_for_stop_signal;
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

// The host's real file system, user database, environment, panel detection,
// cache writer, clock and signals, with the given argument vector.
ServiceHost DefaultServiceHost(int argc, char** argv);

enum class ServiceEnd { kReturned, kExitNow };

ServiceEnd RunSSLCache(const ServiceHost& host);

// Blocks SIGINT and SIGTERM in the calling thread and waits for one of them:
// a queue of one signal, and the signals no longer stop the process.
void WaitForStopSignal();

}  // namespace wh

#endif  // WARDENHALL_SERVICE_LIFECYCLE_H_
