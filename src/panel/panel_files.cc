#include "panel/panel_files.h"

#include <optional>
#include <utility>

#include "common/limits.h"
#include "common/read_ahead.h"
#include "hostfacts/mtime.h"
#include "logging/log.h"

namespace wh {

namespace {

// One file's blocks, or why there are none: it could not be opened, or not
// be scanned.
struct ScannedFile {
  Result<std::vector<CertPath>> blocks;
  bool opened = false;
};

}  // namespace

std::vector<CertPath> ScanVhostFiles(FileSystem& fs,
                                     const std::vector<std::string>& files,
                                     const VhostRules& rules,
                                     size_t read_ahead_threads) {
  const VhostUserConfig config(rules.vhost, rules);
  const auto scan = [&](const std::string& path, std::string*) {
    Result<std::unique_ptr<File>> file = fs.Open(path, kMaxDataFileBytes);
    if (!file) return ScannedFile{file.error(), false};
    // The file closes when `file` goes, before the next one opens.
    return ScannedFile{config.Parse(**file), true};
  };
  std::optional<ReadAhead<ScannedFile>> ahead;
  if (read_ahead_threads > 0) {
    ahead.emplace(PathPointers(files), read_ahead_threads, scan);
  }
  // Most files hold one block; the list grows past that only for the rest.
  std::vector<CertPath> certs;
  certs.reserve(files.size());
  for (const std::string& path : files) {
    ScannedFile scanned =
        ahead ? std::move(ahead->Next()) : scan(path, nullptr);
    if (!scanned.blocks && !scanned.opened) {
      log::Errorf("failed to read file {}: {}", path, scanned.blocks.error());
      continue;
    }
    if (!scanned.blocks) {
      log::Errorf("failed to parse file {}: {}", path, scanned.blocks.error());
      continue;
    }
    for (CertPath& block : *scanned.blocks) certs.push_back(std::move(block));
  }
  return certs;
}

WallTime MaxModifiedWithPanelCert(FileSystem& fs,
                                  std::vector<std::string> sources,
                                  const Panel& panel) {
  if (Result<CertPath> panel_cert = panel.GetPanelCertPath()) {
    sources.insert(sources.end(), panel_cert->paths.begin(),
                   panel_cert->paths.end());
  }
  return MaxModified(fs, sources);
}

}  // namespace wh
