// Crash-safe replacement of a whole file: the SSL cache (the service's
// rebuild and the maintenance command) and the command's destinations
// file are all written this way, so readers see the old file or the new
// one, never a part of either.
//
// The steps, in order:
//   1. create the temporary file TemporaryName(target) (cache_file/
//      temp_files.h) next to the target, exclusively, without following a
//      symbolic link, with `mode` less the umask;
//   2. write the content (the caller's ContentWriter);
//   3. sync the file;
//   4. through the open descriptor, never by name: set `mode` again
//      (set_mode), give it its owner (owner) and its times (times), in
//      this order, each only when asked for;
//   5. close it;
//   6. rename it over the target;
//   7. sync the target's directory.
// A failure in steps 2 to 6 removes the temporary file again (it may hold
// private keys) and leaves the target as it was; a failure of that removal
// goes to on_discard_error. After a failed directory sync the new file is
// in place but may not survive a crash.
//
//   ReplaceOptions options;
//   options.owner = ReplaceOptions::Owner{uid, gid};
//   Status st = Replace(fs, "/etc/x.dat", options, [&](WritableFile& file) {
//     return file.Append("192.0.2.1 a.example\n");
//   });
//
// Thread-safety: none of its own; the file system must allow the calls.
#ifndef WARDENHALL_CACHE_FILE_REPLACE_H_
#define WARDENHALL_CACHE_FILE_REPLACE_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"

namespace wh::cache_file {

// The step of a replacement that failed, for the caller's wording.
enum class ReplaceStep {
  kCreate,
  kWrite,
  kSync,
  kChmod,
  kChown,
  kSetTimes,
  kClose,
  kRename,
  kSyncDir,
};

struct ReplaceOptions {
  struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
  };
  struct Times {
    Clock* atime_clock = nullptr;  // gives the access time when it is set
    WallTime mtime;                // the modification time
  };

  // Permission bits of the new file: given at creation (less the umask).
  uint32_t mode = 0600;
  // Sets `mode` through the descriptor once written, so that the umask does
  // not cut it. Default: the file keeps its mode of creation.
  bool set_mode = false;
  // Owner and group given through the descriptor. Default: unchanged.
  std::optional<Owner> owner;
  // Access and modification times. Default: those of the writing.
  std::optional<Times> times;
  // Called with the error of a failed removal of the temporary file.
  // Default (empty): the error is dropped, the caller reports the failure
  // that led there.
  std::function<void(const Error&)> on_discard_error;
  // Turns the error of the failed step into the one Replace returns; `tmp`
  // is the temporary file's path. Default (empty): the step's error
  // unchanged.
  std::function<Error(ReplaceStep step, const std::string& tmp,
                      const Error& error)>
      describe;
};

// Writes the temporary file's content; returns the first write error.
using ContentWriter = std::function<Status(WritableFile& file)>;

// Replaces `target` with what `write` writes, as described above. Returns
// the first error met (through options.describe): the create error ("open
// <tmp>: ..."), the content writer's, the sync, mode, owner, times or close
// error, the rename error ("rename <tmp> <target>: ...") or the directory
// sync error.
Status Replace(FileSystem& fs, const std::string& target,
               const ReplaceOptions& options, const ContentWriter& write);

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_REPLACE_H_
