// Helpers the panel adapters share for reading the panel's files.
//
// Thread-safety: reentrant; logs through the process-wide logger.
#ifndef WARDENHALL_PANEL_PANEL_FILES_H_
#define WARDENHALL_PANEL_PANEL_FILES_H_

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"
#include "panel/panel.h"
#include "panel/vhost_scanner.h"

namespace wh {

// Scans each of `files` (at most kMaxDataFileBytes each), in order, with the
// virtual-host `rules` and returns the blocks of all of them in order. A
// file that cannot be opened is logged at Error level as "failed to read
// file <path>: <error>", one that cannot be scanned (too large, a line too
// long) as "failed to parse file <path>: <error>", and skipped.
// With `read_ahead_threads` > 0 the files are opened and scanned a few
// ahead on that many threads (common/read_ahead.h), so `fs` must allow
// calls from them; the blocks and the log lines stay in the same order.
// Each thread closes a file before it opens its next.
std::vector<CertPath> ScanVhostFiles(FileSystem& fs,
                                     const std::vector<std::string>& files,
                                     const VhostRules& rules,
                                     size_t read_ahead_threads);

// Logs "can't start a reading thread: <error>; reading on this thread" the
// first time in the process that a ReadAhead's threads could not be started
// (`start_error`); its files are then read one after the other by the
// caller, slower but whole.
void LogReadAheadStart(const std::optional<Error>& start_error);

// The newest modification time of `sources` followed by the paths of
// panel.GetPanelCertPath(), which are left out when it fails (MaxModified:
// sources that cannot be examined are skipped).
WallTime MaxModifiedWithPanelCert(FileSystem& fs,
                                  std::vector<std::string> sources,
                                  const Panel& panel);

}  // namespace wh

#endif  // WARDENHALL_PANEL_PANEL_FILES_H_
