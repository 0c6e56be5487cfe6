#include "panel/panel_files.h"

#include <utility>

#include "common/limits.h"
#include "hostfacts/mtime.h"
#include "logging/log.h"

namespace wh {

std::vector<CertPath> ScanVhostFiles(FileSystem& fs,
                                     const std::vector<std::string>& files,
                                     const VhostRules& rules) {
  const VhostUserConfig config(rules.vhost, rules);
  std::vector<CertPath> certs;
  for (const std::string& path : files) {
    Result<std::unique_ptr<File>> file = fs.Open(path, kMaxDataFileBytes);
    if (!file) {
      log::Errorf("failed to read file {}: {}", path, file.error());
      continue;
    }
    Result<std::vector<CertPath>> blocks = config.Parse(**file);
    file->reset();  // closed before the next file is opened
    if (!blocks) {
      log::Errorf("failed to parse file {}: {}", path, blocks.error());
      continue;
    }
    for (CertPath& block : *blocks) certs.push_back(std::move(block));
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
