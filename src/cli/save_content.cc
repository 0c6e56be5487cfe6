#include "cli/save_content.h"

#include <cstring>
#include <utility>

#include "common/base_name.h"
#include "common/uuid.h"

namespace wh::cli {
namespace {

constexpr uint32_t kFileMode = 0600;

// Removes a temporary file that will not become the target. Its error is
// dropped: the caller reports the failure that led here.
void Discard(FileSystem& fs, const std::string& tmp_path) {
  (void)fs.Remove(tmp_path);
}

}  // namespace

BufferedWriter::BufferedWriter(WritableFile& file)
    : file_(file), buf_(new char[kBufferBytes]) {}

Status BufferedWriter::Write(std::string_view data) {
  if (!error_) return error_;
  while (!data.empty()) {
    if (used_ == 0 && data.size() >= kBufferBytes) {
      error_ = file_.Append(data);
      return error_;
    }
    size_t n = std::min(data.size(), kBufferBytes - used_);
    std::memcpy(buf_.get() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
    if (used_ == kBufferBytes) {
      if (Status flushed = Flush(); !flushed) return flushed;
    }
  }
  return OkStatus();
}

Status BufferedWriter::Flush() {
  if (!error_) return error_;
  if (used_ == 0) return OkStatus();
  error_ = file_.Append(std::string_view(buf_.get(), used_));
  if (error_) used_ = 0;
  return error_;
}

Result<std::unique_ptr<WritableFile>> MkTempFile(FileSystem& fs,
                                                 const std::string& target,
                                                 uid_t uid, gid_t gid,
                                                 std::string* tmp_path) {
  *tmp_path = target + NewUuidV4();
  Result<std::unique_ptr<WritableFile>> file =
      fs.CreateExclusive(*tmp_path, kFileMode);
  if (!file) return file.error();
  if (Status owned = (*file)->Chown(uid, gid); !owned) {
    file->reset();
    Discard(fs, *tmp_path);
    return owned.error();
  }
  return file;
}

Status SaveContent(FileSystem& fs, const Saver& saver,
                   const std::string& target, uid_t uid, gid_t gid) {
  std::string tmp_path;
  Result<std::unique_ptr<WritableFile>> created =
      MkTempFile(fs, target, uid, gid, &tmp_path);
  if (!created) return created.error();
  std::unique_ptr<WritableFile> file = std::move(*created);

  // Every step runs and the first error counts: the file is flushed even
  // when Save failed, and closed whatever happened before.
  Status status;
  {
    BufferedWriter out(*file);
    status = saver.Save(out);
    Status flushed = out.Flush();
    if (status) status = flushed;
  }
  // The data must be on the disk before the rename makes it the target.
  if (status) status = file->Sync();
  Status closed = file->Close();
  file.reset();
  if (status) status = closed;
  if (status) status = fs.Rename(tmp_path, target);
  if (!status) {
    Discard(fs, tmp_path);
    return status;
  }
  // Without this the rename may not survive a crash.
  return fs.SyncDir(DirName(target));
}

}  // namespace wh::cli
