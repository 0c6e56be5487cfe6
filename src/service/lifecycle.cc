#include "service/lifecycle.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "cache/update_cycle.h"
#include "common/read_ahead.h"
#include "hostfacts/lower_case.h"
#include "hostfacts/os_release.h"
#include "logging/log.h"
#include "panel/detection.h"
#include "reporting/agent_config.h"
#include "reporting/configure_logging.h"
#include "reporting/crash_handler.h"
#include "reporting/earlier_crashes.h"
#include "service/cleanup.h"

namespace wh {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// One check: rebuild the cache when the panel's sources changed.
void Check(Panel& panel, const ServiceHost& host) {
  Status updated = host.update_ssl_cache(panel, /*force=*/false);
  if (!updated) log::Errorf("update ssl_cache failed: {}", updated.error());
}

// The worker: after every interval, check the panel's sources and rebuild
// the cache when they changed. It never returns; a crash is reported by its
// own crash capture (the service's Logger, which lives until the process
// ends) and then ends the process.
void Worker(std::shared_ptr<Panel> panel, ServiceHost host,
            reporting::Logger* logger) {
  // Lets the crash handler run when this thread overflows its stack.
  reporting::CrashAltStack crash_stack;
  try {
    while (true) {
      host.sleep(panel->GetInterval());
      Check(*panel, host);
    }
  } catch (...) {
    logger->CapturePanic(std::current_exception());
    throw;
  }
}

// Routes the stop signals to the wait, starts the worker and returns once a
// stop signal has arrived. The worker is neither stopped nor waited for.
// Where no thread can be started (a process limit), the main thread does
// the worker's checks itself between its waits for the signal.
void Serve(std::shared_ptr<Panel> panel, const ServiceHost& host,
           reporting::Logger& logger) {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Status started = host.start_thread(
      [panel, host, &logger] { Worker(panel, host, &logger); });
  if (started) {
    host.wait_for_stop_signal();
  } else {
    log::Errorf(
        "can't start the worker thread: {}; checking on the main thread",
        started.error());
    while (!host.wait_for_stop_signal_within(panel->GetInterval())) {
      Check(*panel, host);
    }
  }
  log::Info("got an interrupt");
}

// Start-up up to the end of the service; registers the clean-up steps in
// `cleanup` as it goes.
ServiceEnd Run(const ServiceHost& host, CleanupSteps& cleanup) {
  Status crash_handler =
      host.install_crash_handler ? host.install_crash_handler() : OkStatus();
  reporting::AgentConfigResult agent =
      reporting::ReadConfig(*host.fs, host.agent_config_path);
  if (agent.error) {
    log::Errorf("failed to read wardenhall config: {}", *agent.error);
  }

  reporting::Logger& logger = host.configure_logging(agent.enable);
  cleanup.Add([&logger](std::exception_ptr failure) {
    logger.CapturePanic(failure);
  });
  // Said only now, so that the line reaches the system log.
  if (!crash_handler) {
    log::Errorf("can't record crashes: {}", crash_handler.error());
  }
  if (host.report_earlier_crashes) host.report_earlier_crashes(logger);

  Result<Config> config =
      GetConfig(ConfigSources{host.program_path, host.args, host.env,
                              host.users});
  if (!config) log::Fatal(config.error());
  SetProcessConfig(*config);

  WritePID(config->pid_file);
  cleanup.Add([path = config->pid_file](std::exception_ptr) {
    ::unlink(path.c_str());
  });

  log::Info("starting");
  log::Infof("running on {}", ToLower(Lookup(ProcessOsRelease(), "ID")));
  cleanup.Add([](std::exception_ptr) { log::Info("exiting"); });

  std::shared_ptr<Panel> panel = host.get_panel();
  if (!panel) {
    log::Error("failed to detect panel");
    // A probe may have queued a report (an unparsable cPanel version): give
    // it the crash capture's bounded time to leave before the process ends.
    logger.Flush();
    return ServiceEnd::kExitNow;
  }
  log::Infof("panel {} detected", panel->Name());

  if (host.remove_leftovers) host.remove_leftovers();
  Status forced = host.update_ssl_cache(*panel, /*force=*/true);
  if (!forced) log::Errorf("forced update failed: {}", forced.error());

  if (!config->once) Serve(std::move(panel), host, logger);
  return ServiceEnd::kReturned;
}

}  // namespace

void WaitForStopSignal() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
}

bool WaitForStopSignalWithin(std::chrono::nanoseconds timeout) {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::max(
        std::chrono::nanoseconds(0),
        std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((left - seconds).count())};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) return true;
    if (errno == EAGAIN) return false;
    // EINTR: another signal's handler ran; wait out the rest.
  }
}

Status StartThread(std::function<void()> routine) {
  try {
    std::thread(std::move(routine)).detach();
  } catch (const std::system_error& e) {
    return Error::Io(e.code().message());
  }
  return OkStatus();
}

ServiceHost DefaultServiceHost(int argc, char** argv) {
  ServiceHost host;
  host.fs = &HostFileSystem();
  host.users = &HostUserDb();
  host.program_path = argc > 0 ? argv[0] : "";
  for (int i = 1; i < argc; ++i) host.args.emplace_back(argv[i]);
  host.env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  host.install_crash_handler = [] {
    return reporting::InstallCrashHandler(
        {reporting::kCrashRecordDir,
         reporting::WithEnvironmentDefaults(reporting::BuildClientOptions())
             .release});
  };
  host.configure_logging = [path = host.program_path](bool enable)
      -> reporting::Logger& { return reporting::ConfigureLogging(enable, path); };
  host.report_earlier_crashes = [](reporting::Logger& logger) {
    reporting::ReportEarlierCrashes(HostFileSystem(),
                                    reporting::kCrashRecordDir, logger);
  };
  host.get_panel = [] { return std::shared_ptr<Panel>(GetPanel()); };
  // The updater is made at its first use, on the main thread, once start-up
  // has set the configuration whose cache-file settings it takes.
  auto made = std::make_shared<std::unique_ptr<SslCacheUpdater>>();
  auto updater = [made]() -> SslCacheUpdater& {
    if (!*made) {
      const Config& config = ProcessConfig();
      // The host's file system takes calls from any thread.
      *made = std::make_unique<SslCacheUpdater>(
          HostFileSystem(), SystemClock(),
          CacheFileSettings{.test_mode = config.test_mode,
                            .uid = config.user.uid,
                            .gid = config.user.gid,
                            .read_ahead_threads = kHostReadAheadThreads});
    }
    return **made;
  };
  host.remove_leftovers = [updater] { updater().RemoveLeftovers(); };
  host.update_ssl_cache = [updater](Panel& panel, bool force) {
    return updater().UpdateSSLCache(panel, force);
  };
  host.sleep = [](std::chrono::nanoseconds pause) {
    SystemClock().Sleep(pause);
  };
  host.wait_for_stop_signal = WaitForStopSignal;
  return host;
}

ServiceEnd RunSSLCache(const ServiceHost& host) {
  CleanupSteps cleanup;
  ServiceEnd end;
  try {
    end = Run(host, cleanup);
  } catch (...) {
    cleanup.Run(std::current_exception());
    throw;
  }
  if (end == ServiceEnd::kReturned) cleanup.Run(nullptr);
  return end;
}

}  // namespace wh
