// The cache service from start to end: start-up in a fixed order, one forced
// rebuild, then either the end (once mode) or the serve loop, in which the
// main thread waits for SIGINT or SIGTERM while one worker thread checks the
// panel's sources after every interval. Where no thread can be started (a
// process limit), the main thread says so and does the checks itself
// between its waits for the signal.
//
// Start-up, in this order: the crash handler, the agent configuration, the
// log sink and Reporter, the reports of earlier crashes, the configuration
// (options), the PID file, "starting" and "running on <id>", the panel's
// detection, the cache updater (made from the configuration), the removal
// of leftover temporary files and the forced rebuild.
//
//   ServiceHost host = ...;  // service/service_host.h
//   RunSSLCache(host);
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

#include "service/service_host.h"

namespace wh {

enum class ServiceEnd { kReturned, kExitNow };

ServiceEnd RunSSLCache(const ServiceHost& host);

}  // namespace wh

#endif  // WARDENHALL_SERVICE_LIFECYCLE_H_
