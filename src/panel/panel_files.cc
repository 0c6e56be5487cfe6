#include "panel/panel_files.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "common/limits.h"
#include "common/read_ahead.h"
#include "common/shown.h"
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
  ReadAhead<ScannedFile> scanned_files(PathPointers(files), read_ahead_threads,
                                       scan);
  LogReadAheadStart(scanned_files.start_error());
  // At least one block per file is expected. When the list is full it is
  // sized for all the files at the blocks per file seen so far (a quarter
  // more at least, four times at most), so that with many domains per file
  // it ends near its size rather than up to twice that.
  std::vector<CertPath> certs;
  certs.reserve(files.size());
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& path = files[k];
    ScannedFile scanned = std::move(scanned_files.Next());
    if (!scanned.blocks && !scanned.opened) {
      log::Errorf("failed to read file {}: {}", ShownPath(path),
                  scanned.blocks.error());
      continue;
    }
    if (!scanned.blocks) {
      log::Errorf("failed to parse file {}: {}", ShownPath(path),
                  scanned.blocks.error());
      continue;
    }
    const size_t needed = certs.size() + scanned.blocks->size();
    if (needed > certs.capacity()) {
      const size_t expected = needed * files.size() / (k + 1);
      certs.reserve(std::clamp(expected + expected / 16, needed + needed / 4,
                               4 * needed));
    }
    for (CertPath& block : *scanned.blocks) certs.push_back(std::move(block));
  }
  return certs;
}

void LogReadAheadStart(const std::optional<Error>& start_error) {
  // Said once: at a process limit every rebuild would meet it again.
  static std::atomic<bool> said{false};
  if (!start_error || said.exchange(true)) return;
  log::Errorf("can't start a reading thread: {}; reading on this thread",
              *start_error);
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
