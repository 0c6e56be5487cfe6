#include "common/file_system.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace wh {
namespace {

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

  Result<std::string> text = fs_.ReadFile(path);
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
      {"open", StatusOf(fs_.Open(missing)), "open " + missing + ": " + enoent, ErrorKind::kNotFound},
      {"read file", StatusOf(fs_.ReadFile(missing)),
       "open " + missing + ": " + enoent, ErrorKind::kNotFound},
      {"stat", StatusOf(fs_.Stat(missing)), "stat " + missing + ": " + enoent,
       ErrorKind::kNotFound},
      {"read dir of a file", StatusOf(fs_.ReadDir(file)),
       "open " + file + ": " + SysText(ENOTDIR), ErrorKind::kNotFound},
      {"create in missing dir",
       StatusOf(fs_.CreateExclusive(missing + "/x", 0600)),
       "open " + missing + "/x: " + enoent, ErrorKind::kNotFound},
      {"chmod", fs_.Chmod(missing, 0600), "chmod " + missing + ": " + enoent,
       ErrorKind::kNotFound},
      {"chown", fs_.Chown(missing, getuid(), getgid()),
       "chown " + missing + ": " + enoent, ErrorKind::kNotFound},
      {"set times", fs_.SetTimes(missing, WallTime{1, 0}, WallTime{1, 0}),
       "chtimes " + missing + ": " + enoent, ErrorKind::kNotFound},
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
  ASSERT_TRUE(fs_.SetTimes(file, WallTime{1600000000, 5}, mtime));
  ASSERT_TRUE(fs_.Chmod(file, 0640));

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
  EXPECT_EQ(*fs_.ReadFile(to), "new");
  EXPECT_TRUE(fs_.Stat(from).error().IsNotFound());
  ASSERT_TRUE(fs_.SyncDir(dir_.path()));
  ASSERT_TRUE(fs_.Remove(to));
  EXPECT_TRUE(fs_.Stat(to).error().IsNotFound());
}

TEST_F(FileSystemTest, OpenReadsThroughLineReader) {
  std::string path = dir_.Write("lines", "ID=x\r\nNAME=y");
  auto file = fs_.Open(path);
  ASSERT_TRUE(file);
  LineReader lines(**file);
  std::string line;
  std::vector<std::string> got;
  while (*lines.Next(&line)) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"ID=x", "NAME=y"}));
}

TEST_F(FileSystemTest, ReadDirIsSortedWithHiddenEntries) {
  dir_.Write("b", "");
  dir_.Write(".hidden", "");
  dir_.Write("a/inner", "");
  Result<std::vector<std::string>> names = fs_.ReadDir(dir_.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
}

TEST_F(FileSystemTest, GlobListsMatchesPerDirectory) {
  for (const char* f : {"u1/x_SSL.cache", "u1/.y_SSL.cache", "u1/z.json",
                        "u-2/a_SSL.cache", "v/a.conf", "v/b.conf",
                        "v/.c.conf", "v/d.conf.bak", "v/sub.conf/f"}) {
    dir_.Write(f, "");
  }
  const std::string d = dir_.path();
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      // Directories in match order ("u-2" before "u1"), names sorted within.
      {d + "/*/*_SSL.cache",
       {d + "/u-2/a_SSL.cache", d + "/u1/.y_SSL.cache", d + "/u1/x_SSL.cache"}},
      {d + "/v/*.conf",
       {d + "/v/.c.conf", d + "/v/a.conf", d + "/v/b.conf", d + "/v/sub.conf"}},
      {d + "/v/[ab].conf", {d + "/v/a.conf", d + "/v/b.conf"}},
      {d + "/v/[^a].conf", {d + "/v/b.conf"}},
      {d + "/v/?.conf", {d + "/v/a.conf", d + "/v/b.conf"}},
      {d + "/v/a.conf", {d + "/v/a.conf"}},
      {d + "/v/none.conf", {}},
      {d + "/missing/*.conf", {}},
      {d + "/v/a.conf/*", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> got = fs_.Glob(c.pattern);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern;
  }
}

TEST(GlobMatchTest, MatchesNames) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*", ".hidden", true},
      {"*.conf", "a.conf", true},
      {"*.conf", "a.conf.bak", false},
      {"*pem", "pem", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[\\]]", "]", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
  };
  for (const Case& c : cases) {
    Result<bool> got = GlobMatch(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " ~ " << c.name;
  }
}

TEST(GlobMatchTest, RejectsMalformedPatterns) {
  for (const char* pattern : {"[", "a[b", "x\\", "[]", "[^]", "[a-]", "[-a]",
                              "*[z"}) {
    Result<bool> got = GlobMatch(pattern, "zzz");
    ASSERT_FALSE(got) << pattern;
    EXPECT_EQ(got.error().message(), "syntax error in pattern") << pattern;
    EXPECT_EQ(got.error().kind(), ErrorKind::kInvalid) << pattern;
  }
  Result<std::vector<std::string>> listed = HostFileSystem().Glob("/no/such/[");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "syntax error in pattern");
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
