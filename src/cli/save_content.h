// Safe replacement of the files the maintenance command keeps: a store
// writes its whole content to a temporary file next to the target, which is
// then renamed over the target, so readers see the old file or the new one,
// never a part.
//
//   Result<UserIds> owner = ...;
//   Status saved = SaveContent(fs, store, "/etc/x.dat", owner->uid,
//                              owner->gid);
//
// The temporary file is named after the target with a random UUID appended
// ("/etc/x.dat0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819"), created exclusively
// (never through a symbolic link) with mode 0600 less the umask, given its
// owner through the open descriptor, written through a 64 KiB buffer,
// synced, closed, renamed over the target, and the directory is synced.
// Any failure removes the temporary file (it may hold private keys) and
// leaves the target as it was; only a failed directory sync comes after the
// target has been replaced.
//
// Thread-safety: none needed; the command is single-threaded.
#ifndef WARDENHALL_CLI_SAVE_CONTENT_H_
#define WARDENHALL_CLI_SAVE_CONTENT_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_system.h"
#include "common/result.h"

namespace wh::cli {

// Where a store writes its content.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `data` or returns the error that stopped it.
  virtual Status Write(std::string_view data) = 0;
};

// An Output into a string, for listings and tests.
class StringOutput final : public Output {
 public:
  Status Write(std::string_view data) override {
    text.append(data);
    return OkStatus();
  }
  std::string text;
};

// An Output that collects writes in a buffer of kBufferBytes and hands
// them to a WritableFile in blocks of that size. A write larger than the
// buffer goes to the file directly once the buffer is empty. After the
// first error every later call returns it again.
class BufferedWriter final : public Output {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  // `file` is borrowed and must outlive the writer.
  explicit BufferedWriter(WritableFile& file);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Status Write(std::string_view data) override;
  // Writes out what the buffer holds.
  Status Flush();

 private:
  WritableFile& file_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  Status error_;
};

// A store that can write its whole file.
class Saver {
 public:
  virtual ~Saver() = default;
  // Writes the whole file content to `out`; returns the first write error.
  virtual Status Save(Output& out) const = 0;
};

// Creates the temporary file for `target` (target + UUID), mode 0600 less
// the umask, and gives it to uid:gid through its descriptor. Returns the
// open file and stores its path in *tmp_path. Errors: the create error
// ("open <tmp>: ...") or the owner-change error ("chown <tmp>: ..."), after
// which the file has been removed again.
Result<std::unique_ptr<WritableFile>> MkTempFile(FileSystem& fs,
                                                 const std::string& target,
                                                 uid_t uid, gid_t gid,
                                                 std::string* tmp_path);

// Replaces `target` with what `saver` writes, as described above. Returns
// the first error met: create, owner, Save or write, sync, close, rename
// ("rename <tmp> <target>: ..."), or the directory sync.
Status SaveContent(FileSystem& fs, const Saver& saver,
                   const std::string& target, uid_t uid, gid_t gid);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_SAVE_CONTENT_H_
