#include "common/file_system.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/limits.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using testing::TempDir;

std::string SysText(int errnum) { return std::strerror(errnum); }

template <typename T>
Status StatusOf(const Result<T>& result) {
  if (result) return OkStatus();
  return result.error();
}

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs_ = HostFileSystem();
  TempDir dir_;
};

TEST_F(FileSystemTest, CreateExclusiveWritesNewFileOnly) {
  std::string path = dir_.Path("cache");
  auto created = fs_.CreateExclusive(path, 0600);
  ASSERT_TRUE(created) << created.error().message();
  std::string big(300 * 1024, 'k');
  ASSERT_TRUE((*created)->Append("line\n"));
  ASSERT_TRUE((*created)->Append(big));
  ASSERT_TRUE((*created)->Sync());
  ASSERT_TRUE((*created)->Chown(getuid(), getgid()));
  ASSERT_TRUE((*created)->Close());

  Result<std::string> text = fs_.ReadFile(path, kMaxDataFileBytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "line\n" + big);
  Result<FileInfo> info = fs_.Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 077, 0u);
  EXPECT_EQ(info->size, 5 + big.size());

  auto again = fs_.CreateExclusive(path, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "open " + path + ": " + SysText(EEXIST));
}

TEST_F(FileSystemTest, CreateExclusiveDoesNotFollowSymlink) {
  std::string target = dir_.Path("target");
  std::string link = dir_.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto created = fs_.CreateExclusive(link, 0600);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "open " + link + ": " + SysText(EEXIST));
  EXPECT_TRUE(fs_.Stat(target).error().IsNotFound());
}

TEST_F(FileSystemTest, ErrorsNameOperationAndPath) {
  std::string missing = dir_.Path("missing");
  std::string enoent = SysText(ENOENT);
  std::string file = dir_.Write("file", "x");
  struct Case {
    const char* name;
    Status status;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {"open", StatusOf(fs_.Open(missing, 1)),
       "open " + missing + ": " + enoent, ErrorKind::kNotFound},
      {"read file", StatusOf(fs_.ReadFile(missing, 1)),
       "open " + missing + ": " + enoent, ErrorKind::kNotFound},
      {"stat", StatusOf(fs_.Stat(missing)), "stat " + missing + ": " + enoent,
       ErrorKind::kNotFound},
      {"read dir of a file", StatusOf(fs_.ReadDir(file)),
       "open " + file + ": " + SysText(ENOTDIR), ErrorKind::kNotDirectory},
      // A file where a directory should be is no missing file.
      {"open through a file", StatusOf(fs_.Open(file + "/x", 1)),
       "open " + file + "/x: " + SysText(ENOTDIR), ErrorKind::kNotDirectory},
      {"create in missing dir",
       StatusOf(fs_.CreateExclusive(missing + "/x", 0600)),
       "open " + missing + "/x: " + enoent, ErrorKind::kNotFound},
      {"rename", fs_.Rename(missing, file),
       "rename " + missing + " " + file + ": " + enoent, ErrorKind::kNotFound},
      {"remove", fs_.Remove(missing), "remove " + missing + ": " + enoent,
       ErrorKind::kNotFound},
      {"sync dir", fs_.SyncDir(missing), "open " + missing + ": " + enoent,
       ErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.name;
    EXPECT_EQ(c.status.error().message(), c.message) << c.name;
    EXPECT_EQ(c.status.error().kind(), c.kind) << c.name;
  }
}

TEST_F(FileSystemTest, StatFollowsLinksAndKeepsNanoseconds) {
  std::string file = dir_.Write("f", "12345");
  std::string link = dir_.Path("l");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  WallTime mtime{1700000000, 123456789};
  timespec times[2] = {WallTime{1600000000, 5}.ToTimespec(),
                       mtime.ToTimespec()};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  Result<FileInfo> info = fs_.Stat(link);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mtime, mtime);
  EXPECT_EQ(info->size, 5u);
  EXPECT_FALSE(info->is_dir);
  EXPECT_EQ(info->mode, 0640u);
  Result<FileInfo> dir_info = fs_.Stat(dir_.path());
  ASSERT_TRUE(dir_info);
  EXPECT_TRUE(dir_info->is_dir);
}

TEST_F(FileSystemTest, RenameReplacesAndRemoveDeletes) {
  std::string from = dir_.Write("new", "new");
  std::string to = dir_.Write("old", "old");
  ASSERT_TRUE(fs_.Rename(from, to));
  EXPECT_EQ(*fs_.ReadFile(to, 3), "new");
  EXPECT_TRUE(fs_.Stat(from).error().IsNotFound());
  ASSERT_TRUE(fs_.SyncDir(dir_.path()));
  ASSERT_TRUE(fs_.Remove(to));
  EXPECT_TRUE(fs_.Stat(to).error().IsNotFound());
}

TEST_F(FileSystemTest, OpenReadsThroughLineReader) {
  std::string path = dir_.Write("lines", "ID=x\r\nNAME=y");
  auto file = fs_.Open(path, 1000);
  ASSERT_TRUE(file);
  LineReader lines(**file);
  std::string line;
  std::vector<std::string> got;
  while (*lines.Next(&line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"ID=x", "NAME=y"}));
}

TEST_F(FileSystemTest, ReadsAreBoundedAndTakeRegularFilesOnly) {
  const std::string exact = dir_.Write("exact", std::string(100, 'x'));
  const std::string longer = dir_.Write("longer", std::string(101, 'x'));
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: open would block
  const std::string link = dir_.Path("link-to-exact");
  ASSERT_EQ(symlink(exact.c_str(), link.c_str()), 0);

  EXPECT_EQ(*fs_.ReadFile(exact, 100), std::string(100, 'x'));
  EXPECT_EQ(*fs_.ReadFile(link, 100), std::string(100, 'x'));
  const std::string too_large =
      "read " + longer + ": file is too large (more than 100 bytes)";
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"longer than the limit", longer, too_large},
      {"fifo", fifo, "open " + fifo + ": not a regular file"},
      {"directory", dir_.path(),
       "open " + dir_.path() + ": not a regular file"},
      {"device", "/dev/zero", "open /dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    Result<std::string> whole = fs_.ReadFile(c.path, 100);
    ASSERT_FALSE(whole) << c.name;
    EXPECT_EQ(whole.error().message(), c.want) << c.name;
    EXPECT_EQ(whole.error().kind(), ErrorKind::kInvalid) << c.name;
  }

  // Read through Open, the count catches the extra byte whatever the
  // reader's buffer size.
  auto opened = fs_.Open(longer, 100);
  ASSERT_TRUE(opened);
  LineReader lines(**opened);
  std::string line;
  Result<bool> got = lines.Next(&line);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), too_large);
  EXPECT_FALSE(fs_.Open(fifo, 100));
}

// The whole input at `path` through OpenInput, or the error of the open or
// of a read.
Result<std::string> ReadInput(FileSystem& fs, const std::string& path,
                              uint64_t max_bytes) {
  Result<std::unique_ptr<File>> file = fs.OpenInput(path, max_bytes);
  if (!file) return file.error();
  std::string text;
  char buf[64];
  for (;;) {
    Result<size_t> got = (*file)->Read(buf, sizeof buf);
    if (!got) return got.error();
    if (*got == 0) return text;
    text.append(buf, *got);
  }
}

TEST_F(FileSystemTest, OpenInputTakesFifosAndDevicesToTheirEnd) {
  const std::string exact = dir_.Write("exact", std::string(100, 'x'));
  const std::string longer = dir_.Write("longer", std::string(101, 'x'));
  const std::string dir_link = dir_.Path("dir-link");
  ASSERT_EQ(symlink(dir_.path().c_str(), dir_link.c_str()), 0);
  // A pipe whose writer is done, by the name a process substitution gives
  // it: a stream is not cut at the limit, its reader bounds it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string piped(300, 'p');
  ASSERT_EQ(write(fds[1], piped.data(), piped.size()),
            static_cast<ssize_t>(piped.size()));
  close(fds[1]);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[0]);
  const std::string socket_path = dir_.Path("socket");
  const std::string missing = dir_.Path("missing");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    const char* name;
    std::string path;
    Result<std::string> want;
  } cases[] = {
      {"regular file", exact, std::string(100, 'x')},
      {"regular file past the limit", longer,
       Error::Invalid("read " + longer +
                      ": file is too large (more than 100 bytes)")},
      {"pipe", pipe_path, piped},
      {"character device", "/dev/null", std::string()},
      {"directory", dir_.path(),
       Error::Invalid("open " + dir_.path() + ": not a regular file")},
      {"link to a directory", dir_link,
       Error::Invalid("open " + dir_link + ": not a regular file")},
      {"socket", socket_path, Error::FromErrno("open " + socket_path, ENXIO)},
      {"missing", missing, Error::FromErrno("open " + missing, ENOENT)},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ReadInput(fs_, c.path, 100);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << c.name;
    }
  }
  close(fds[0]);
  close(sock);

  // Opening a FIFO waits for its writer, as cat(1) does, rather than
  // reading an end of file before the writer came.
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&fifo] {
    // Comes after the reader's open, and never waits for a reader itself:
    // opening for writing fails while nobody reads (a reader that gave up).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int tries = 0; tries < 500; ++tries) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        EXPECT_EQ(write(fd, "late", 4), 4);
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  Result<std::string> late = ReadInput(fs_, fifo, 100);
  writer.join();
  ASSERT_TRUE(late) << late.error().message();
  EXPECT_EQ(*late, "late");
}

TEST_F(FileSystemTest, WritableFileSetsModeOwnerAndTimesThroughItsDescriptor) {
  const std::string path = dir_.Path("tmp");
  auto created = fs_.CreateExclusive(path, 0600);
  ASSERT_TRUE(created);
  // Swap the name for a link to another file: nothing set afterwards may
  // reach that file.
  const std::string victim = dir_.Write("victim", "v");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  const std::string moved = dir_.Path("moved");
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

  const WallTime atime{1600000000, 5};
  const WallTime mtime{1700000000, 123456789};
  ASSERT_TRUE((*created)->Chmod(0640));
  ASSERT_TRUE((*created)->Chown(getuid(), getgid()));
  ASSERT_TRUE((*created)->SetTimes(atime, mtime));
  ASSERT_TRUE((*created)->Close());

  struct stat st {};
  ASSERT_EQ(stat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(WallTime::FromTimespec(st.st_atim), atime);
  EXPECT_EQ(WallTime::FromTimespec(st.st_mtim), mtime);
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_NE(WallTime::FromTimespec(st.st_mtim), mtime);
}

TEST_F(FileSystemTest, RemoveIfUnlockedSparesFilesALiveWriterHolds) {
  const std::string busy = dir_.Path("busy");
  auto writer = fs_.CreateExclusive(busy, 0600);
  ASSERT_TRUE(writer);
  const std::string left = dir_.Write("left", "keys");
  const std::string target = dir_.Write("target", "t");
  const std::string link = dir_.Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir_.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
    bool removed;
  } cases[] = {
      {"locked by a live writer", busy, false},
      {"left by a dead writer", left, true},
      {"symbolic link", link, false},
      {"fifo", fifo, false},
      {"gone", dir_.Path("gone"), false},
  };
  for (const Case& c : cases) {
    Result<bool> removed = fs_.RemoveIfUnlocked(c.path);
    ASSERT_TRUE(removed) << c.name << ": " << removed.error().message();
    EXPECT_EQ(*removed, c.removed) << c.name;
    struct stat st {};
    EXPECT_EQ(lstat(c.path.c_str(), &st) != 0, c.removed || c.name[0] == 'g')
        << c.name;
  }
  EXPECT_EQ(*fs_.ReadFile(target, 10), "t");

  // Once the writer is done its lock is gone.
  ASSERT_TRUE((*writer)->Close());
  EXPECT_TRUE(*fs_.RemoveIfUnlocked(busy));
}

// One buffer serves files of any size in turn: each view is exactly that
// file, whatever the buffer held before, and failures read as ReadFile's.
TEST_F(FileSystemTest, ReadFileIntoGivesEachWholeFileInOneBuffer) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;  // the content, or the error
    bool ok;
  } cases[] = {
      {"medium", dir_.Write("medium", std::string(5000, 'm')),
       std::string(5000, 'm'), true},
      {"shorter than the last", dir_.Write("short", "abc\n"), "abc\n", true},
      {"empty", dir_.Write("empty", ""), "", true},
      {"at the limit", dir_.Write("limit", std::string(70000, 'l')),
       std::string(70000, 'l'), true},
      {"over the limit", dir_.Write("over", std::string(70001, 'o')),
       "read " + dir_.Path("over") +
           ": file is too large (more than 70000 bytes)",
       false},
      {"missing", dir_.Path("missing"),
       "open " + dir_.Path("missing") + ": No such file or directory", false},
      {"directory", dir_.path(), "open " + dir_.path() + ": not a regular file",
       false},
      {"small after an error", dir_.Write("small", "z"), "z", true},
  };
  std::string buffer = "left over from before";
  for (const Case& c : cases) {
    Result<std::string_view> got = fs_.ReadFileInto(c.path, 70000, &buffer);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
      EXPECT_EQ(got->data(), buffer.data()) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST_F(FileSystemTest, ReadDirIsSortedWithHiddenEntries) {
  dir_.Write("b", "");
  dir_.Write(".hidden", "");
  dir_.Write("a/inner", "");
  Result<std::vector<std::string>> names = fs_.ReadDir(dir_.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
}

// A path taken from a panel's file may hold a NUL byte or key text: the
// NUL must not cut it short into the name of another file, and an error
// names such a path by its length only.
TEST_F(FileSystemTest, PathsHoldingANulByteOrKeyTextAreNamedByTheirLength) {
  dir_.Write("a.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string with_nul = dir_.Path("a.pem") + std::string("\0x", 2);
  const std::string nul_shown =
      "<" + std::to_string(with_nul.size()) + " bytes, not shown>";
  const std::string key_path =
      dir_.Path("-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEICUzQlFLSWr5drmE");
  const std::string key_shown =
      "<" + std::to_string(key_path.size()) + " bytes, not shown>";
  const std::string einval = SysText(EINVAL);
  struct Case {
    const char* name;
    Status status;
    std::string message;
  } cases[] = {
      {"open", StatusOf(fs_.Open(with_nul, 100)),
       "open " + nul_shown + ": " + einval},
      {"read file", StatusOf(fs_.ReadFile(with_nul, 100)),
       "open " + nul_shown + ": " + einval},
      {"stat", StatusOf(fs_.Stat(with_nul)),
       "stat " + nul_shown + ": " + einval},
      {"key text as a path", StatusOf(fs_.ReadFile(key_path, 100)),
       "open " + key_shown + ": " + SysText(ENOENT)},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.name;
    EXPECT_EQ(c.status.error().message(), c.message) << c.name;
  }
  EXPECT_FALSE(fs_.HasEntry(dir_.path(), std::string("a.pem\0x", 7)));
  EXPECT_TRUE(fs_.HasEntry(dir_.path(), "a.pem"));
}

TEST(MemoryFileTest, ReadsItsContents) {
  std::unique_ptr<File> file = NewMemoryFile("a\nb\n");
  LineReader lines(*file);
  std::string line;
  ASSERT_TRUE(*lines.Next(&line));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(*lines.Next(&line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(*lines.Next(&line));
}

}  // namespace
}  // namespace wh
