#include "common/glob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using testing::TempDir;

// Globs on the host's file system, in a directory of the test's own.
class GlobTest : public ::testing::Test {
 protected:
  FileSystem& fs_ = HostFileSystem();
  TempDir dir_;
};

TEST_F(GlobTest, ListsMatchesPerDirectory) {
  for (const char* f :
       {"u1/x_SSL.cache", "u1/.y_SSL.cache", "u1/z.json", "u-2/a_SSL.cache",
        "v/a.conf", "v/b.conf", "v/.c.conf", "v/d.conf.bak", "v/sub.conf/f"}) {
    dir_.Write(f, "");
  }
  const std::string d = dir_.path();
  std::filesystem::create_symlink("/no/such/target", d + "/u1/dangling.conf");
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
      // A file where the pattern wants a directory matches nothing.
      {d + "/v/a.conf/*", {}},
      {d + "/v/a.conf/none", {}},
      {d + "/v/*.conf/*", {d + "/v/sub.conf/f"}},
      // A last name without wildcards is looked up, with the listing's
      // answers: any kind of entry, a dangling link too, never "." or "..".
      {d + "/*/z.json", {d + "/u1/z.json"}},
      {d + "/*/sub.conf", {d + "/v/sub.conf"}},
      {d + "/*/dangling.conf", {d + "/u1/dangling.conf"}},
      {d + "/v/*/f", {d + "/v/sub.conf/f"}},
      {d + "/*/.", {}},
      {d + "/*/..", {}},
      {d + "/*/", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> got = fs_.Glob(c.pattern);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern;
  }
}

TEST_F(GlobTest, ListsManyDirectoriesInOrderOnThreads) {
  // Enough user directories for the host to list them on threads of its
  // own: the matches stay in the order of a listing one by one. Some users
  // have no match, and every tenth "user" is a plain file, passed over.
  const std::string d = dir_.path();
  std::vector<std::string> want;
  for (int u = 0; u < 150; ++u) {
    const std::string user = "u" + std::to_string(1000 + u);
    if (u % 10 == 3) {
      dir_.Write(user, "not a directory");
      continue;
    }
    dir_.Write(user + "/main.cache", "");
    for (int j = 0; j < u % 4; ++j) {
      const std::string name = "d" + std::to_string(j) + "_SSL.cache";
      dir_.Write(user + "/" + name, "");
      want.push_back(d + "/" + user + "/" + name);
    }
  }
  const std::string pattern = d + "/*/*_SSL.cache";
  Result<std::vector<std::string>> threaded = fs_.Glob(pattern);
  ASSERT_TRUE(threaded);
  EXPECT_EQ(*threaded, want);
  Result<std::vector<std::string>> in_turn = GlobWith(fs_, pattern, 0);
  ASSERT_TRUE(in_turn);
  EXPECT_EQ(*in_turn, want);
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
      // "*" alone and "*" before a literal that starts with an ASCII byte.
      {"*", "a/b", false},
      {"*_SSL.cache", "_SSL.cache", true},
      {"*_SSL.cache", "a_SSL.cache.x", false},
      {"*.conf", ".conf.conf", true},
      {"*.conf", "a/b.conf", false},
      {"*.conf", "\xff\xc3.conf", true},
      // A literal that starts inside a character cannot follow the star.
      {"*\xa9x", "\xc3\xa9x", false},
      {"*\xa9x", "\xff\xa9x", true},
  };
  for (const Case& c : cases) {
    Result<bool> got = GlobMatch(c.pattern, c.name);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " ~ " << c.name;
  }
}

TEST(GlobMatchTest, RejectsMalformedPatterns) {
  for (const char* pattern :
       {"[", "a[b", "x\\", "[]", "[^]", "[a-]", "[-a]", "*[z"}) {
    Result<bool> got = GlobMatch(pattern, "zzz");
    ASSERT_FALSE(got) << pattern;
    EXPECT_EQ(got.error().message(), "syntax error in pattern") << pattern;
    EXPECT_EQ(got.error().kind(), ErrorKind::kInvalid) << pattern;
  }
  Result<std::vector<std::string>> listed = HostFileSystem().Glob("/no/such/[");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "syntax error in pattern");
}

}  // namespace
}  // namespace wh
