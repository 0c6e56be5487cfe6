#include "hostfacts/os_release.h"

#include <gtest/gtest.h>

#include "support/memory_file_system.h"

namespace wh {
namespace {

using ::wh::testing::MemoryFileSystem;

TEST(OsReleaseTest, ParsesOsReleaseLines) {
  struct Case {
    const char* name;
    std::string text;
    OsRelease want;
  } cases[] = {
      {"quotes removed",
       "NAME=\"Debian GNU/Linux\"\nID=debian\n",
       {{"NAME", "Debian GNU/Linux"}, {"ID", "debian"}}},
      {"doubled quotes and single quotes",
       "ID=\"\"rocky\"\"\nV='8'\n",
       {{"ID", "rocky"}, {"V", "'8'"}}},
      {"blanks around = stay in key and value",
       "ID = centos\n",
       {{"ID ", " centos"}}},
      {"line blanks trimmed, CRLF",
       "  ID=ubuntu \t\r\nX=1",
       {{"ID", "ubuntu"}, {"X", "1"}}},
      {"no = and empty lines skipped, later key wins",
       "# comment\n\nID=a\nID=b\n",
       {{"ID", "b"}}},
      {"comment with = is a key", "#ID=x\n", {{"#ID", "x"}}},
      {"first = splits", "A=b=c\n", {{"A", "b=c"}}},
      {"lone quote value", "A=\"\n", {{"A", ""}}},
      {"no = at all", "just text\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[kOsReleasePath] = c.text;
    fs.files[kSystemReleasePath] = "Fedora release 38";
    EXPECT_EQ(ReadOsRelease(fs), c.want) << c.name;
  }
}

TEST(OsReleaseTest, OverlongLineStopsReadingAndKeepsEarlierPairs) {
  MemoryFileSystem fs;
  fs.files[kOsReleasePath] =
      "ID=debian\nNAME=" + std::string(70000, 'x') + "\nVERSION=12\n";
  EXPECT_EQ(ReadOsRelease(fs), (OsRelease{{"ID", "debian"}}));

  // A line of exactly the limit still fits.
  fs.files[kOsReleasePath] = "A=" + std::string(65533, 'y') + "\nID=x\n";
  EXPECT_EQ(Lookup(ReadOsRelease(fs), "ID"), "x");
}

TEST(OsReleaseTest, FallsBackToSystemReleaseFirstWord) {
  struct Case {
    const char* text;
    const char* want_id;  // nullptr: no ID
  } cases[] = {
      {"CentOS Linux release 7.9.2009 (Core)\n", "centos"},
      {"Red Hat Enterprise Linux release 8.4 (Ootpa)", "red"},
      {"\n\n  AlmaLinux release 9.2", "almalinux"},
      {"CloudLinux\nfoo release 8", nullptr},
      {"CloudLinux\nrelease 8", "cloudlinux"},  // "\s" is the line feed
      {"release", nullptr},
      {"Foo bar", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[kSystemReleasePath] = c.text;
    OsRelease release = ReadOsRelease(fs);
    if (c.want_id == nullptr) {
      EXPECT_TRUE(release.empty()) << c.text;
    } else {
      EXPECT_EQ(release, (OsRelease{{"ID", c.want_id}})) << c.text;
    }
  }
}

TEST(OsReleaseTest, UnreadableOsReleaseFallsBackAndBothMissingIsEmpty) {
  MemoryFileSystem fs;
  fs.failures.emplace(kOsReleasePath,
                      Error::FromErrno("open /etc/os-release", EACCES));
  fs.files[kSystemReleasePath] = "CentOS release 6.10 (Final)";
  EXPECT_EQ(Lookup(ReadOsRelease(fs), "ID"), "centos");

  MemoryFileSystem empty;
  EXPECT_TRUE(ReadOsRelease(empty).empty());
  EXPECT_EQ(Lookup(ReadOsRelease(empty), "ID"), "");
}

}  // namespace
}  // namespace wh
