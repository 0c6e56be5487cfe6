#include "service/lifecycle.h"

#include <unistd.h>

#include <memory>
#include <string_view>
#include <utility>

#include "hostfacts/lower_case.h"
#include "hostfacts/os_release.h"
#include "logging/log.h"
#include "reporting/agent_config.h"
#include "reporting/crash_handler.h"
#include "service/cleanup.h"

namespace wh {
namespace {

// One check: rebuild the cache when the panel's sources changed.
void Check(Panel& panel, CacheUpdater& updater) {
  Status updated = updater.Update(panel, /*force=*/false);
  if (!updated) log::Errorf("update ssl_cache failed: {}", updated.error());
}

// The worker: after every interval, check the panel's sources and rebuild
// the cache when they changed. It never returns; a crash is reported by its
// own crash capture (the service's Reporter, which lives until the process
// ends) and then ends the process.
void Worker(std::shared_ptr<Panel> panel, std::shared_ptr<CacheUpdater> updater,
            Clock* clock, reporting::Reporter* reporter) {
  // Lets the crash handler run when this thread overflows its stack.
  reporting::CrashAltStack crash_stack;
  try {
    while (true) {
      clock->Sleep(panel->GetInterval());
      Check(*panel, *updater);
    }
  } catch (...) {
    reporter->CapturePanic(std::current_exception());
    throw;
  }
}

// Routes the stop signals to the wait, starts the worker and returns once a
// stop signal has arrived. The worker is neither stopped nor waited for.
// Where no thread can be started (a process limit), the main thread does
// the worker's checks itself between its waits for the signal.
void Serve(std::shared_ptr<Panel> panel, std::shared_ptr<CacheUpdater> updater,
           const ServiceHost& host, reporting::Reporter& reporter) {
  BlockStopSignals();
  Status started =
      host.start_thread([panel, updater, clock = host.clock, &reporter] {
        Worker(panel, updater, clock, &reporter);
      });
  if (started) {
    host.wait_for_stop_signal();
  } else {
    log::Errorf(
        "can't start the worker thread: {}; checking on the main thread",
        started.error());
    while (!host.wait_for_stop_signal_within(panel->GetInterval())) {
      Check(*panel, *updater);
    }
  }
  log::Info("got an interrupt");
}

// Start-up up to the end of the service; registers the clean-up steps in
// `cleanup` as it goes.
ServiceEnd Run(const ServiceHost& host, CleanupSteps& cleanup) {
  Status crash_handler = host.reporting->InstallCrashHandler();
  reporting::AgentConfigResult agent =
      reporting::ReadConfig(*host.fs, host.agent_config_path);
  if (agent.error) {
    log::Errorf("failed to read wardenhall config: {}", *agent.error);
  }

  reporting::Reporter& reporter =
      host.reporting->ConfigureLogging(agent.enable);
  cleanup.Add([&reporter](std::exception_ptr failure) {
    reporter.CapturePanic(failure);
  });
  // Said only now, so that the line reaches the system log.
  if (!crash_handler) {
    log::Errorf("can't record crashes: {}", crash_handler.error());
  }
  host.reporting->ReportEarlierCrashes(reporter);

  Result<Config> config = GetConfig(host.config);
  if (!config) log::Fatal(config.error());

  WritePID(*host.fs, config->pid_file);
  cleanup.Add([path = config->pid_file](std::exception_ptr) {
    ::unlink(path.c_str());
  });

  const std::string_view os_id = Lookup(host.os_release, "ID");
  log::Info("starting");
  log::Infof("running on {}", ToLower(os_id));
  cleanup.Add([](std::exception_ptr) { log::Info("exiting"); });

  std::shared_ptr<Panel> panel = host.panels->Detect(os_id, reporter);
  if (!panel) {
    log::Error("failed to detect panel");
    // A probe may have queued a report (an unparsable cPanel version): give
    // it the crash capture's bounded time to leave before the process ends.
    reporter.Flush();
    return ServiceEnd::kExitNow;
  }
  log::Infof("panel {} detected", panel->Name());

  std::shared_ptr<CacheUpdater> updater = host.make_updater(*config);
  updater->RemoveLeftovers();
  Status forced = updater->Update(*panel, /*force=*/true);
  if (!forced) log::Errorf("forced update failed: {}", forced.error());

  if (!config->once) {
    Serve(std::move(panel), std::move(updater), host, reporter);
  }
  return ServiceEnd::kReturned;
}

}  // namespace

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
