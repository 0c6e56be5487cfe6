/*
 * Binds the file system and command runner into one closure per panel, then calls those closures
 * with the lower-cased OS name to build the adapters. MakePanelProbes comes first and does no
 * probing; that happens in Detect, where the order of the closures decides which panel wins when
 * several are installed.
 */
#include "panel/detection.h"

#include <string>
#include <utility>

#include "hostfacts/lower_case.h"
#include "panel/cpanel.h"
#include "panel/directadmin.h"
#include "panel/plesk.h"

namespace wh {

std::unique_ptr<Panel> PanelProbes::Detect(
    std::string_view os_id, reporting::Reporter& reporter) const {
  const std::string id = ToLower(os_id);
  // Every probe runs, whatever an earlier one found.
  std::vector<std::unique_ptr<Panel>> adapters;
  adapters.reserve(probes_.size());
  for (const PanelProbe& probe : probes_) {
    adapters.push_back(probe(id, reporter));
  }
  for (std::unique_ptr<Panel>& adapter : adapters) {
    // A probe may give nullptr, so the pointer is tested first. The adapters not chosen are
    // destroyed with the vector on return.
    if (adapter && adapter->IsInstalled()) return std::move(adapter);
  }
  return nullptr;
}

PanelProbes MakePanelProbes(FileSystem& fs, CommandRunner& runner,
                            size_t read_ahead_threads) {
  CompileCPanelPatterns();
  CompilePleskPatterns();
  CompileDirectAdminPatterns();
  // The adapter closures below copy this function object, since the local ends with this call; the
  // `runner` inside it stays a reference to the caller's object.
  const PleskCommand plesk = [&runner](const std::vector<std::string>& args) {
    return RunPleskCommand(runner, args);
  };
  const BuildOptionReadFn build_options = [&fs](const std::string& path,
                                                const std::string& key) {
    return ReadBuildOption(fs, path, key);
  };
  return PanelProbes({
      [&fs, &runner, read_ahead_threads](
          std::string_view,
          reporting::Reporter& reporter) -> std::unique_ptr<Panel> {
        return std::make_unique<CPanel>(fs, runner, reporter,
                                        read_ahead_threads);
      },
      [&fs, plesk, read_ahead_threads](
          std::string_view os_id,
          reporting::Reporter&) -> std::unique_ptr<Panel> {
        return std::make_unique<Plesk>(fs, plesk, os_id, read_ahead_threads);
      },
      [&fs, build_options, read_ahead_threads](
          std::string_view, reporting::Reporter&) -> std::unique_ptr<Panel> {
        return std::make_unique<DirectAdmin>(fs, build_options,
                                             read_ahead_threads);
      },
  });
}

}  // namespace wh
