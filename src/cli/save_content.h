// How the maintenance command writes its stores back: each store writes its
// whole content to an Output, and SaveContent replaces the store's file
// with it through cache_file::Replace (cache_file/replace.h), so readers
// see the old file or the new one, never a part.
//
//   Result<UserIds> owner = ...;
//   Status saved = SaveContent(fs, store, "/etc/x.dat", owner->uid,
//                              owner->gid);
//
// The temporary file is named after the target with a random UUID appended
// ("/etc/x.dat0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819"), created exclusively
// (never through a symbolic link) with mode 0600 less the umask, written
// through a 64 KiB buffer (cache_file::BufferedWriter), synced, given its
// owner through the open descriptor, closed, renamed over the target, and
// the directory is synced. Any failure removes the temporary file (it may
// hold private keys; an error of that removal is dropped) and leaves the
// target as it was; only a failed directory sync comes after the target
// has been replaced.
//
// Thread-safety: none needed; the command is single-threaded.
#ifndef WARDENHALL_CLI_SAVE_CONTENT_H_
#define WARDENHALL_CLI_SAVE_CONTENT_H_

#include <sys/types.h>

#include <string>

#include "cache_file/output.h"
#include "common/file_system.h"
#include "common/result.h"

namespace wh::cli {

// A store that can write its whole file.
class Saver {
 public:
  virtual ~Saver() = default;
  // Writes the whole file content to `out`; returns the first write error.
  virtual Status Save(cache_file::Output& out) const = 0;
};

// Replaces `target` with what `saver` writes, owned by uid:gid, as described
// above. Returns the first error met, unchanged: create ("open <tmp>:
// ..."), Save or write, sync, owner ("chown <tmp>: ..."), close, rename
// ("rename <tmp> <target>: ..."), or the directory sync.
Status SaveContent(FileSystem& fs, const Saver& saver,
                   const std::string& target, uid_t uid, gid_t gid);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_SAVE_CONTENT_H_
