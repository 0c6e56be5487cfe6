// Picks the hosting panel installed on this server.
//
// PanelProbes holds one probe per panel, in a fixed order. Detect builds
// every adapter (an adapter's constructor runs its panel's probe), so that
// every probe runs whatever an earlier one found, and then takes the first
// adapter whose probe succeeded. MakePanelProbes gives the probes of this
// build over the file system and command runner it is handed; making them
// compiles the built-in expressions of every adapter, so a broken one ends
// the program right there (a broken build), before the service starts.
// Adapters join detection by adding their probe to MakePanelProbes.
//
//   PanelProbes probes = MakePanelProbes(HostFileSystem(), HostCommandRunner(),
//                                        kHostReadAheadThreads);
//   std::unique_ptr<Panel> panel = probes.Detect(Lookup(os, "ID"), reporter);
//   if (!panel) log::Error("failed to detect panel");
//
// Thread-safety: made and used on the main thread at start-up; the adapter
// Detect returns is the caller's.
#ifndef WARDENHALL_PANEL_DETECTION_H_
#define WARDENHALL_PANEL_DETECTION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/command_runner.h"
#include "common/file_system.h"
#include "panel/panel.h"
#include "reporting/reporter.h"

namespace wh {

// Builds one adapter, given the lower-cased OS identity; a probe's problem
// worth an error report goes to `reporter`. Never fails: a probe that fails
// leaves its adapter not installed (or gives nullptr).
using PanelProbe = std::function<std::unique_ptr<Panel>(
    std::string_view os_id, reporting::Reporter& reporter)>;

class PanelProbes {
 public:
  explicit PanelProbes(std::vector<PanelProbe> probes)
      : probes_(std::move(probes)) {}

  // Lower-cases `os_id` (the "ID" of the OS identity), builds every adapter
  // in order and returns the first that is installed, or nullptr when none
  // is.
  std::unique_ptr<Panel> Detect(std::string_view os_id,
                                reporting::Reporter& reporter) const;

 private:
  std::vector<PanelProbe> probes_;
};

// The probes of this build, in detection order: cPanel (its version command
// run through `runner`), Plesk (its panel command through `runner`),
// DirectAdmin (its build options read through `fs`). The adapters read the
// panels' files through `fs`, scanning ahead on `read_ahead_threads`
// threads (0: none; more need a file system that takes calls from any
// thread). `fs` and `runner` are borrowed and must outlive the probes and
// the adapters. Compiles every adapter's built-in expressions first; one
// that does not compile throws std::logic_error.
PanelProbes MakePanelProbes(FileSystem& fs, CommandRunner& runner,
                            size_t read_ahead_threads);

}  // namespace wh

#endif  // WARDENHALL_PANEL_DETECTION_H_
