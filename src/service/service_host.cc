/*
 * Binds the service's interfaces to the real process: reporting, the cache updater, stop signals
 * and threads. HostReporting and the updater adapter mostly forward to the underlying modules. The
 * stop signals are handled synchronously: they are blocked, stay pending, and are taken by one of
 * the two waits. BlockStopSignals has to run before StartThread, since a new thread inherits its
 * creator's mask.
 */
#include "service/service_host.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "cache/cache_file_settings.h"
#include "cache/update_cycle.h"
#include "reporting/configure_logging.h"
#include "reporting/crash_handler.h"
#include "reporting/earlier_crashes.h"

namespace wh {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

class SslCacheUpdaterAdapter final : public CacheUpdater {
 public:
  SslCacheUpdaterAdapter(FileSystem& fs, Clock& clock,
                         CacheFileSettings settings)
      : updater_(fs, clock, settings) {}

  void RemoveLeftovers() override { updater_.RemoveLeftovers(); }
  Status Update(Panel& panel, bool force) override {
    return updater_.UpdateSSLCache(panel, force);
  }

 private:
  SslCacheUpdater updater_;
};

}  // namespace

Status HostReporting::InstallCrashHandler() {
  return reporting::InstallCrashHandler(
      {reporting::kCrashRecordDir,
       reporting::WithEnvironmentDefaults(reporting::BuildClientOptions())
           .release});
}

reporting::Reporter& HostReporting::ConfigureLogging(bool enable) {
  return reporting::ConfigureLogging(enable, program_path_);
}

void HostReporting::ReportEarlierCrashes(reporting::Reporter& reporter) {
  reporting::ReportEarlierCrashes(fs_, reporting::kCrashRecordDir, reporter);
}

CacheUpdaterFactory SslCacheUpdaters(FileSystem& fs, Clock& clock,
                                     size_t read_ahead_threads) {
  // Captures the file system and clock by reference but the thread count by value; the test mode
  // and owner ids are read only when the factory is called with the parsed Config.
  return [&fs, &clock, read_ahead_threads](
             const Config& config) -> std::unique_ptr<CacheUpdater> {
    return std::make_unique<SslCacheUpdaterAdapter>(
        fs, clock,
        CacheFileSettings{.test_mode = config.test_mode,
                          .uid = config.user.uid,
                          .gid = config.user.gid,
                          .read_ahead_threads = read_ahead_threads});
  };
}

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
  sigset_t signals = StopSignals();
  // Changes nothing if BlockStopSignals already ran in this thread; left unblocked, SIGTERM would
  // by default end the process instead of waiting to be taken.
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
    // Recomputed on each pass so that interruptions don't extend the wait. Clamped at zero because
    // a negative timespec makes sigtimedwait fail with EINVAL, which this loop would retry
    // forever; a zero wait still picks up a signal already pending.
    const auto left = std::max(
        std::chrono::nanoseconds(0),
        std::chrono::nanoseconds(deadline - std::chrono::steady_clock::now()));
    // Splits the rest for timespec: 2.5 s becomes 2 seconds and 500000000 nanoseconds.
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
    // Detached at once, because destroying a joinable std::thread calls std::terminate. The catch
    // covers only a failed start; an exception leaving the routine itself ends the process.
    std::thread(std::move(routine)).detach();
  } catch (const std::system_error& e) {
    return Error::Io(e.code().message());
  }
  return OkStatus();
}

}  // namespace wh
