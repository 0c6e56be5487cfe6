// The file-system seam: everything the program does with files goes through
// a FileSystem, so tests can hand in a fake or a fault-injecting wrapper.
// HostFileSystem() is the real one.
//
// Errors from the host read "<op> <path>: <system text>", for example
// "open /etc/os-release: No such file or directory", with kind kNotFound for
// ENOENT, kNotDirectory for ENOTDIR and kPermission for EACCES and EPERM
// (Error::FromErrno).
// A rename names both paths: "rename /a /b: ...".
//
// Reading is bounded and never blocks on a special file: Open and ReadFile
// take a byte limit (common/limits.h), open without blocking and without
// acquiring a controlling terminal, and accept regular files only (after
// following links). Anything else fails with "open <path>: not a regular
// file", and a file longer than the limit with "read <path>: file is too
// large (more than N bytes)" (both kInvalid).
//
//   FileSystem& fs = HostFileSystem();
//   Result<std::unique_ptr<WritableFile>> tmp = fs.CreateExclusive(path, 0600);
//   if (!tmp) return tmp.error();
//   Status st = (*tmp)->Append(text);
//
// Thread-safety: HostFileSystem() and its methods are safe to call from any
// thread; each File and WritableFile is used by one thread at a time.
#ifndef WARDENHALL_COMMON_FILE_SYSTEM_H_
#define WARDENHALL_COMMON_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "common/result.h"
#include "common/wall_time.h"

namespace wh {

struct FileInfo {
  WallTime mtime;     // modification time, with nanoseconds
  uint64_t size = 0;  // bytes
  bool is_dir = false;
  uint32_t mode = 0;  // permission bits (st_mode & 07777)
};

// A file open for reading. Owns what it reads from and releases it when
// destroyed. Read errors read "read <path>: <system text>".
class File : public Reader {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override = default;
};

// A File over bytes held in memory, for fakes of FileSystem.
std::unique_ptr<File> NewMemoryFile(std::string contents);

// A file open for writing, created by FileSystem::CreateExclusive. Destroying
// it closes it if Close() was not called (an error of that close is lost).
// Mode, owner and times are set through the open descriptor, never by name,
// so a name swapped for a link in the meantime cannot redirect them.
class WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // Writes all of `data`, looping over short writes.
  virtual Status Append(std::string_view data) = 0;
  // Flushes the file's data to the disk (fsync).
  virtual Status Sync() = 0;
  // Changes the permission bits of the open file (fchmod).
  virtual Status Chmod(uint32_t mode) = 0;
  // Changes the owner of the open file (fchown).
  virtual Status Chown(uid_t uid, gid_t gid) = 0;
  // Sets access and modification times, with nanoseconds (futimens).
  virtual Status SetTimes(WallTime atime, WallTime mtime) = 0;
  // Closes the file. REQUIRES: called at most once; no other call after it.
  virtual Status Close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the regular file `path` for reading; a read that goes past
  // `max_bytes` in all fails. The caller owns the File.
  virtual Result<std::unique_ptr<File>> Open(const std::string& path,
                                             uint64_t max_bytes) = 0;
  // Opens `path` for reading as input that an operator names on purpose
  // (the maintenance command's "-a /dev/stdin", a process substitution's
  // /dev/fd/N, a FIFO), never for the service's files. Links followed, it
  // takes a regular file, read as Open reads it (a read past `max_bytes`
  // in all fails), or a FIFO or character device, read to its end like a
  // pipe on standard input: such a stream has no size to check, so the
  // caller bounds what it reads. It blocks where the kernel does: opening a
  // FIFO waits for a writer, as cat(1) does. A directory or block device
  // fails with "open <path>: not a regular file" (kInvalid); a socket cannot
  // be opened at all. The caller owns the File. This default calls Open.
  virtual Result<std::unique_ptr<File>> OpenInput(const std::string& path,
                                                  uint64_t max_bytes);
  // Returns the whole content of the regular file `path`, at most
  // `max_bytes` long.
  virtual Result<std::string> ReadFile(const std::string& path,
                                       uint64_t max_bytes) = 0;
  // Like ReadFile, but reads into *buffer, whose memory is kept from call to
  // call, and returns a view of the content in it; bytes of *buffer past the
  // view are left over from earlier use. The view is valid until *buffer
  // changes. For reading many files one after the other without an
  // allocation each. This default calls ReadFile.
  virtual Result<std::string_view> ReadFileInto(const std::string& path,
                                                uint64_t max_bytes,
                                                std::string* buffer);
  // Returns the file information of `path`, symbolic links followed.
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // Returns the names in directory `path`, sorted, without "." and "..".
  virtual Result<std::vector<std::string>> ReadDir(const std::string& path) = 0;
  // Whether directory `dir` holds an entry called `name` (of any kind, a
  // dangling link too), as its listing would show: false also when `dir`
  // cannot be read. REQUIRES: `name` is not empty, ".", ".." and holds no
  // "/". This default lists `dir`.
  virtual bool HasEntry(const std::string& dir, const std::string& name);
  // Returns the paths matching `pattern`, a path whose elements may hold
  // "*", "?", "[...]" classes ("[^...]" negated, "a-z" ranges) and "\"
  // escapes. "*" matches a leading dot too. Results are sorted by name
  // within each directory, directories in the order they matched. No match
  // is an empty list; unreadable directories are passed over. A last
  // element without wildcards is looked up with HasEntry in each directory
  // rather than matched against its listing. The only error is a malformed
  // pattern: "syntax error in pattern" (kInvalid).
  virtual Result<std::vector<std::string>> Glob(const std::string& pattern) = 0;

  // Creates `path`, which must not exist yet, write-only with permission
  // bits `mode` (less the process's umask). Does not follow a symbolic link
  // at `path`. The new file is held under an exclusive lock (flock) until
  // the WritableFile is closed or destroyed, which tells RemoveIfUnlocked
  // that a live writer still owns it. The caller owns the WritableFile.
  virtual Result<std::unique_ptr<WritableFile>> CreateExclusive(
      const std::string& path, uint32_t mode) = 0;
  // Removes `path` if it is a regular file (not followed if a link) that no
  // process holds locked, without waiting for a lock. Returns true when it
  // was removed, false when it is locked, not a regular file or gone.
  virtual Result<bool> RemoveIfUnlocked(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to` atomically if it exists.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Removes the file (or empty directory) `path`.
  virtual Status Remove(const std::string& path) = 0;
  // Flushes directory `dir` to the disk, so a rename in it is durable.
  virtual Status SyncDir(const std::string& dir) = 0;
  // Creates `path` with permission bits `mode` (less the process's umask),
  // or truncates it if it exists (links followed, its mode kept), and
  // writes `content`: for a small file that others read by name, such as
  // a PID file, not for the cache (no temporary file, no rename). Errors
  // name the path as given: "open <path>: ...", "write <path>: ...",
  // "close <path>: ...". This default writes on the host's file system,
  // so a fake that does not override it writes real files.
  virtual Status WriteFile(const std::string& path, std::string_view content,
                           uint32_t mode);
};

// The host's file system. Lives for the whole process. Every descriptor is
// opened with O_CLOEXEC and interrupted calls are retried.
FileSystem& HostFileSystem();

}  // namespace wh

#endif  // WARDENHALL_COMMON_FILE_SYSTEM_H_
