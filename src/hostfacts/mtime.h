// Modification times of the files a panel's data lives in: the change test
// of the update cycle compares the newest of them with the time the cache was
// last rebuilt from.
//
// Thread-safety: reentrant; no state is kept.
#ifndef WARDENHALL_HOSTFACTS_MTIME_H_
#define WARDENHALL_HOSTFACTS_MTIME_H_

#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"

namespace wh {

// The modification time of `path`, symbolic links followed; the status
// error otherwise.
Result<WallTime> GetMTime(FileSystem& fs, const std::string& path);

// The strictly newest modification time among `paths`; paths that cannot be
// examined are skipped silently. The zero time when none can be.
WallTime MaxModified(FileSystem& fs, const std::vector<std::string>& paths);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_MTIME_H_
