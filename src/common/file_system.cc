#include "common/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/glob.h"
#include "common/read_ahead.h"
#include "common/shown.h"

namespace wh {
namespace {

// "<op> <path>: <reason>". The path may come from a panel's file, so it is
// shown only when it looks like one (common/shown.h).
Error SyscallError(std::string_view op, std::string_view path, int errnum) {
  std::string what(op);
  what += ' ';
  what += ShownPath(path);
  return Error::FromErrno(what, errnum);
}

// A path taken from a panel's file may hold a NUL byte, which would end it
// early in the system call, so that another file than the one it names was
// opened. No file has such a name: the call fails as with an invalid name.
bool HoldsNul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  if (HoldsNul(path)) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FlockRetrying(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// close(2) is not retried on EINTR: on Linux the descriptor is gone anyway.
int CloseFd(int fd) { return ::close(fd); }

Result<size_t> ReadFd(int fd, const std::string& path, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return SyscallError("read", path, errno);
  }
}

Error TooLarge(const std::string& path, uint64_t max_bytes) {
  return Error::Invalid(
      fmt::format("read {}: file is too large (more than {} bytes)",
                  ShownPath(path), max_bytes));
}

// Opens `path` for reading with `flags` (and O_CLOEXEC) and keeps the
// descriptor only when `accept` takes the file's type once links are
// followed; "open PATH: not a regular file" otherwise. On success *st holds
// the file's status.
Result<int> OpenOfType(const std::string& path, int flags,
                       bool (*accept)(mode_t), struct stat* st) {
  int fd = OpenRetrying(path, flags);
  if (fd < 0) return SyscallError("open", path, errno);
  if (::fstat(fd, st) != 0) {
    int errnum = errno;
    CloseFd(fd);
    return SyscallError("stat", path, errnum);
  }
  if (!accept(st->st_mode)) {
    CloseFd(fd);
    return Error::Invalid("open " + ShownPath(path) + ": not a regular file");
  }
  return fd;
}

// Opens `path` for reading a regular file: without blocking (a FIFO with no
// writer would hang open(2)), without becoming the controlling terminal, and
// refusing anything but a regular file once links are followed.
Result<int> OpenRegular(const std::string& path, struct stat* st) {
  return OpenOfType(
      path, O_RDONLY | O_NONBLOCK | O_NOCTTY,
      [](mode_t mode) { return S_ISREG(mode); }, st);
}

// A regular file open for reading that refuses to deliver more than
// `max_bytes` in all. `size` is the file's size when it was opened.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, uint64_t max_bytes, uint64_t size)
      : fd_(fd),
        path_(std::move(path)),
        left_(max_bytes),
        max_(max_bytes),
        size_(size) {}
  ~PosixFile() override { CloseFd(fd_); }

  Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0 || at_end_) return size_t{0};
    // Ask for one byte past the limit at most, so a file of exactly the
    // limit reads whole and a longer one is caught on its first extra byte.
    size_t want = left_ < n ? static_cast<size_t>(left_) + 1 : n;
    Result<size_t> got = ReadFd(fd_, path_, buf, want);
    if (!got) return got.error();
    if (*got > left_) return TooLarge(path_, max_);
    left_ -= *got;
    // A short read that reached the size seen at open is the end, so the
    // next call answers 0 without a read that would only say so. (A size
    // of 0 tells nothing: files of /proc read in pieces and show that.)
    if (*got < want && size_ > 0 && max_ - left_ >= size_) at_end_ = true;
    return got;
  }

 private:
  int fd_;
  std::string path_;
  uint64_t left_;  // bytes that may still be read
  uint64_t max_;
  uint64_t size_;
  bool at_end_ = false;
};

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::string contents)
      : contents_(std::move(contents)), reader_(contents_) {}

  Result<size_t> Read(char* buf, size_t n) override {
    return reader_.Read(buf, n);
  }

 private:
  std::string contents_;
  StringReader reader_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path)
      : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) CloseFd(fd_);
  }

  Status Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return SyscallError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(put));
    }
    return OkStatus();
  }

  Status Sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return SyscallError("sync", path_, errno);
    }
    return OkStatus();
  }

  Status Chmod(uint32_t mode) override {
    while (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
      if (errno != EINTR) return SyscallError("chmod", path_, errno);
    }
    return OkStatus();
  }

  Status Chown(uid_t uid, gid_t gid) override {
    while (::fchown(fd_, uid, gid) != 0) {
      if (errno != EINTR) return SyscallError("chown", path_, errno);
    }
    return OkStatus();
  }

  Status SetTimes(WallTime atime, WallTime mtime) override {
    timespec times[2] = {atime.ToTimespec(), mtime.ToTimespec()};
    if (::futimens(fd_, times) != 0) {
      return SyscallError("chtimes", path_, errno);
    }
    return OkStatus();
  }

  Status Close() override {
    int fd = std::exchange(fd_, -1);
    if (CloseFd(fd) != 0 && errno != EINTR) {
      return SyscallError("close", path_, errno);
    }
    return OkStatus();
  }

 private:
  int fd_;
  std::string path_;
};

// Reads the whole regular file `path` into the front of *buffer and returns
// its length; *buffer keeps its size where that is larger, so a buffer used
// again is not cleared for every file.
Result<size_t> ReadWhole(const std::string& path, uint64_t max_bytes,
                         std::string* buffer) {
  struct stat st {};
  Result<int> fd = OpenRegular(path, &st);
  if (!fd) return fd.error();
  // Closes fd on every path out.
  PosixFile file(*fd, path, max_bytes, static_cast<uint64_t>(st.st_size));
  // The size is known up front for the usual case; a file that grows
  // while it is read is still caught by the File's own count.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return TooLarge(path, max_bytes);
  }
  // One read sized from the status gets the whole file in the usual case.
  // It asks for at least one byte more than the size, so that a short read
  // tells the end has been reached without a second read; a full one means
  // the file grew since its status was taken, and reading goes on in
  // chunks until the end (or the limit).
  const size_t size = static_cast<size_t>(st.st_size);
  if (buffer->size() < size + 1) buffer->resize(size + 1);
  size_t used = 0;
  for (;;) {
    Result<size_t> got =
        file.Read(buffer->data() + used, buffer->size() - used);
    if (!got) return got.error();
    used += *got;
    if (*got == 0) break;
    if (used < buffer->size()) {
      // Stopped at the end the status gave. (A size of 0 tells nothing:
      // files of /proc read in pieces and show that size.)
      if (size > 0 && used >= size) break;
      continue;
    }
    constexpr size_t kChunk = 64 * 1024;
    buffer->resize(used + kChunk);
  }
  return used;
}

// Opens `path` like OpenRegular, but waiting for a FIFO's writer and
// accepting a FIFO or character device too, for FileSystem::OpenInput.
// *st holds the file's status.
Result<int> OpenInputFile(const std::string& path, struct stat* st) {
  return OpenOfType(
      path, O_RDONLY | O_NOCTTY,
      [](mode_t mode) {
        return S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode);
      },
      st);
}

class HostFileSystemImpl final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> Open(const std::string& path,
                                     uint64_t max_bytes) override {
    struct stat st {};
    Result<int> fd = OpenRegular(path, &st);
    if (!fd) return fd.error();
    return std::unique_ptr<File>(
        new PosixFile(*fd, path, max_bytes, static_cast<uint64_t>(st.st_size)));
  }

  Result<std::string> ReadFile(const std::string& path,
                               uint64_t max_bytes) override {
    std::string data;
    Result<size_t> size = ReadWhole(path, max_bytes, &data);
    if (!size) return size.error();
    data.resize(*size);
    return data;
  }

  Result<std::string_view> ReadFileInto(const std::string& path,
                                        uint64_t max_bytes,
                                        std::string* buffer) override {
    Result<size_t> size = ReadWhole(path, max_bytes, buffer);
    if (!size) return size.error();
    return std::string_view(buffer->data(), *size);
  }

  Result<FileInfo> Stat(const std::string& path) override {
    struct stat st {};
    if (HoldsNul(path) || ::stat(path.c_str(), &st) != 0) {
      return SyscallError("stat", path, errno);
    }
    FileInfo info;
    info.mtime = WallTime::FromTimespec(st.st_mtim);
    info.size = static_cast<uint64_t>(st.st_size);
    info.is_dir = S_ISDIR(st.st_mode);
    info.mode = st.st_mode & 07777;
    return info;
  }

  Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return SyscallError("open", path, errno);
    // getdents64 straight into a buffer on the stack: no DIR stream, whose
    // set-up costs a status call and a heap buffer per directory. The system
    // call itself, not the C library's wrapper, which glibc has only since
    // 2.30 (the portable build runs on 2.28).
    alignas(dirent64) char buf[32 * 1024];
    std::vector<std::string> names;
    int errnum = 0;
    for (;;) {
      ssize_t got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR) continue;
        errnum = errno;
        break;
      }
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
        at += entry->d_reclen;
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
      }
    }
    CloseFd(fd);
    if (errnum != 0) return SyscallError("readdirent", path, errnum);
    std::sort(names.begin(), names.end());
    return names;
  }

  bool HasEntry(const std::string& dir, const std::string& name) override {
    // One status call of the entry itself, where listing the directory
    // would cost an open, two reads and a close.
    struct stat st {};
    const std::string path = dir + "/" + name;
    return !HoldsNul(path) && ::lstat(path.c_str(), &st) == 0;
  }

  Result<std::vector<std::string>> Glob(const std::string& pattern) override {
    return GlobWith(*this, pattern, kHostReadAheadThreads);
  }

  Result<std::unique_ptr<WritableFile>> CreateExclusive(
      const std::string& path, uint32_t mode) override {
    int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) return SyscallError("open", path, errno);
    // Nobody else can hold a lock on a file that did not exist a moment
    // ago, so this does not wait. The lock goes with the descriptor.
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
      int errnum = errno;
      CloseFd(fd);
      ::unlink(path.c_str());
      return SyscallError("lock", path, errnum);
    }
    return std::unique_ptr<WritableFile>(new PosixWritableFile(fd, path));
  }

  Result<bool> RemoveIfUnlocked(const std::string& path) override {
    int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
      // ELOOP: a symbolic link, which is not ours to remove.
      if (errno == ENOENT || errno == ELOOP) return false;
      return SyscallError("open", path, errno);
    }
    struct stat st {};
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ours && FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
      int errnum = errno;
      CloseFd(fd);
      if (errnum == EWOULDBLOCK) return false;  // a live writer holds it
      return SyscallError("lock", path, errnum);
    }
    // Remove the name only while it still leads to the file locked here.
    struct stat now {};
    ours = ours && ::lstat(path.c_str(), &now) == 0 &&
           now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    int rc = ours ? ::unlink(path.c_str()) : 0;
    int errnum = errno;
    CloseFd(fd);
    if (rc != 0) {
      if (errnum == ENOENT) return false;
      return SyscallError("remove", path, errnum);
    }
    return ours;
  }

  Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return SyscallError("rename", from + " " + to, errno);
    }
    return OkStatus();
  }

  Status Remove(const std::string& path) override {
    if (::remove(path.c_str()) != 0) return SyscallError("remove", path, errno);
    return OkStatus();
  }

  Status SyncDir(const std::string& dir) override {
    int fd = OpenRetrying(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return SyscallError("open", dir, errno);
    int rc;
    do {
      rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int errnum = errno;
    CloseFd(fd);
    if (rc != 0) return SyscallError("sync", dir, errnum);
    return OkStatus();
  }

  Result<std::unique_ptr<File>> OpenInput(const std::string& path,
                                          uint64_t max_bytes) override {
    struct stat st {};
    Result<int> fd = OpenInputFile(path, &st);
    if (!fd) return fd.error();
    if (!S_ISREG(st.st_mode)) {
      // A stream: no limit of its own and no size that tells its end.
      max_bytes = UINT64_MAX;
      st.st_size = 0;
    }
    return std::unique_ptr<File>(
        new PosixFile(*fd, path, max_bytes, static_cast<uint64_t>(st.st_size)));
  }
};

}  // namespace

bool FileSystem::HasEntry(const std::string& dir, const std::string& name) {
  Result<std::vector<std::string>> names = ReadDir(dir);
  return names && std::binary_search(names->begin(), names->end(), name);
}

Result<std::string_view> FileSystem::ReadFileInto(const std::string& path,
                                                  uint64_t max_bytes,
                                                  std::string* buffer) {
  Result<std::string> text = ReadFile(path, max_bytes);
  if (!text) return text.error();
  *buffer = std::move(*text);
  return std::string_view(*buffer);
}

Result<std::unique_ptr<File>> FileSystem::OpenInput(const std::string& path,
                                                    uint64_t max_bytes) {
  return Open(path, max_bytes);
}

Status FileSystem::WriteFile(const std::string& path, std::string_view content,
                             uint32_t mode) {
  // The path is the operator's own (an option), so errors name it as given.
  int fd = OpenRetrying(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return Error::FromErrno("open " + path, errno);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = Error::FromErrno("write " + path, errno);
      CloseFd(fd);
      return err;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (CloseFd(fd) != 0 && errno != EINTR) {
    return Error::FromErrno("close " + path, errno);
  }
  return OkStatus();
}

std::unique_ptr<File> NewMemoryFile(std::string contents) {
  return std::make_unique<MemoryFile>(std::move(contents));
}

FileSystem& HostFileSystem() {
  static HostFileSystemImpl* fs = new HostFileSystemImpl();
  return *fs;
}

}  // namespace wh
