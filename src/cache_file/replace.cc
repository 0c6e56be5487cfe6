#include "cache_file/replace.h"

#include <memory>
#include <utility>

#include "cache_file/temp_files.h"
#include "common/base_name.h"

namespace wh::cache_file {

Status Replace(FileSystem& fs, const std::string& target,
               const ReplaceOptions& options, const ContentWriter& write) {
  const std::string tmp = TemporaryName(target);
  const auto failed = [&](ReplaceStep step, const Error& error) {
    return options.describe ? options.describe(step, tmp, error) : error;
  };

  Result<std::unique_ptr<WritableFile>> created =
      fs.CreateExclusive(tmp, options.mode);
  if (!created) return failed(ReplaceStep::kCreate, created.error());
  std::unique_ptr<WritableFile> file = std::move(*created);

  // Closes and removes a temporary file that will not be renamed.
  const auto discard = [&](ReplaceStep step, const Error& error) {
    file.reset();
    if (Status removed = fs.Remove(tmp); !removed && options.on_discard_error) {
      options.on_discard_error(removed.error());
    }
    return failed(step, error);
  };

  if (Status written = write(*file); !written) {
    return discard(ReplaceStep::kWrite, written.error());
  }
  // The data must be on the disk before the rename makes it the target.
  if (Status synced = file->Sync(); !synced) {
    return discard(ReplaceStep::kSync, synced.error());
  }
  // Mode, owner and times go through the descriptor while the file is
  // still open: whoever can write in the target's directory could otherwise
  // swap the name for a link to any file between two calls by name.
  if (options.set_mode) {
    if (Status st = file->Chmod(options.mode); !st) {
      return discard(ReplaceStep::kChmod, st.error());
    }
  }
  if (options.owner) {
    if (Status st = file->Chown(options.owner->uid, options.owner->gid); !st) {
      return discard(ReplaceStep::kChown, st.error());
    }
  }
  if (options.times) {
    Status st =
        file->SetTimes(options.times->atime_clock->Now(), options.times->mtime);
    if (!st) return discard(ReplaceStep::kSetTimes, st.error());
  }
  Status closed = file->Close();
  file.reset();
  if (!closed) return discard(ReplaceStep::kClose, closed.error());

  if (Status renamed = fs.Rename(tmp, target); !renamed) {
    return discard(ReplaceStep::kRename, renamed.error());
  }
  // Without this the rename may not survive a crash.
  if (Status synced = fs.SyncDir(DirName(target)); !synced) {
    return failed(ReplaceStep::kSyncDir, synced.error());
  }
  return OkStatus();
}

}  // namespace wh::cache_file
