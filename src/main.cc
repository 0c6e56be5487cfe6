// Entry: picks the role by the base name the program was started under. The
// service's role builds the host's objects (service/service_host.h) and
// hands them to the service; the maintenance command and the read-only
// check build their own.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/command.h"
#include "cli/command.h"
#include "common/base_name.h"
#include "common/command_runner.h"
#include "common/file_system.h"
#include "common/read_ahead.h"
#include "common/user_db.h"
#include "common/wall_time.h"
#include "hostfacts/os_release.h"
#include "logging/log.h"
#include "panel/detection.h"
#include "reporting/crash_handler.h"
#include "service/config.h"
#include "service/lifecycle.h"
#include "service/service_host.h"
#ifdef WH_TEST_SEAMS
#include "test_seams.h"
#endif

namespace {

enum ExitStatus { kExitSuccess = 0, kExitFailure = 1 };

// The name the service is installed under; it stands in for a missing
// program path (an empty argument vector), for the role and the log tag.
constexpr char kServiceName[] = "wardenhall-quillgate-ssl-cache";

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int RunMaintenanceCommand(int argc, char** argv) {
  wh::log::SetPrefix(false);
  wh::cli::Context context;
  context.in = &std::cin;
  context.out = &std::cout;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<wh::Error> errors =
      wh::cli::DoRunCLI(context, argv[0], args, GetEnv);
  std::cout.flush();
  for (const wh::Error& error : errors) wh::log::Error(error);
  return errors.empty() ? kExitSuccess : kExitFailure;
}

int RunCheckCommand(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  wh::FileSystem& fs = wh::HostFileSystem();
  wh::check::CheckContext context;
  context.fs = &fs;
  context.clock = &wh::SystemClock();
  context.out = &std::cout;
  context.err = &std::cerr;
  context.textfile_keep_out = {wh::cli::kDestPath, wh::kDefaultPidFile};
  context.detect_panel = [&fs]() -> std::unique_ptr<wh::Panel> {
    // The adapters only read here; a probe's problem is not reported
    // anywhere but in the run's own result.
    const wh::OsRelease os = wh::ReadOsRelease(fs);
    const wh::PanelProbes panels =
        wh::MakePanelProbes(fs, wh::HostCommandRunner(), /*threads=*/0);
    wh::reporting::Reporter no_reports;
    return panels.Detect(wh::Lookup(os, "ID"), no_reports);
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = wh::check::RunCheck(context, argv[0], args, GetEnv);
  std::cout.flush();
  return status;
}

int RunService(int argc, char** argv) {
  wh::FileSystem& fs = wh::HostFileSystem();
  wh::Clock& clock = wh::SystemClock();
  // Everything below lives until the process ends: RunService never returns.
  wh::ServiceHost host;
  // Reading the OS identity and making the panel probes compile the
  // built-in expressions; one that does not compile is a broken build and
  // crashes here, before the service does anything.
  host.os_release = wh::ReadOsRelease(fs);
  const wh::PanelProbes panels = wh::MakePanelProbes(
      fs, wh::HostCommandRunner(), wh::kHostReadAheadThreads);
  wh::HostReporting reporting(fs, argv[0]);

  host.config = wh::ConfigSources{
      argv[0], std::vector<std::string>(argv + 1, argv + argc), GetEnv,
      &wh::HostUserDb()};
  host.fs = &fs;
  host.clock = &clock;
  host.reporting = &reporting;
  host.panels = &panels;
  // The host's file system takes calls from any thread.
  host.make_updater =
      wh::SslCacheUpdaters(fs, clock, wh::kHostReadAheadThreads);
#ifdef WH_TEST_SEAMS
  // Only in the system tests' build of the service.
  wh::test_seams::Arm(host);
#endif
  wh::RunSSLCache(host);
  // The worker thread may still be running: end the process without
  // destroying what it uses.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kExitSuccess);
}

struct Role {
  const char* base_name;  // nullptr matches any name
  int (*run)(int argc, char** argv);
};

constexpr Role kRoles[] = {
    {"wardenhall-ssl-cache", RunMaintenanceCommand},
    {"wardenhall-ssl-check", RunCheckCommand},
    {nullptr, RunService},
};

}  // namespace

int main(int argc, char** argv) {
  char fallback_name[] = "wardenhall-quillgate-ssl-cache";
  char* fallback_argv[] = {fallback_name, nullptr};
  static_assert(sizeof(fallback_name) == sizeof(kServiceName));
  if (argc < 1 || argv[0] == nullptr) {
    argc = 1;
    argv = fallback_argv;
  }

  // An exception that escapes ends the process with its type named on
  // standard error, never its text.
  wh::reporting::InstallTerminateHandler();

  const std::string name = wh::BaseName(argv[0]);
  for (const Role& role : kRoles) {
    if (role.base_name == nullptr || name == role.base_name) {
      return role.run(argc, argv);
    }
  }
  return kExitFailure;
}
