// The service on cPanel hosts that a hostile customer or a broken panel has
// shaped: special files, huge files, commands that never end or flood, and
// private keys that killed rebuilds left next to the cache. In each, the
// service says what is wrong, writes everything else, leaves no temporary
// file behind and keeps the old cache whole when it cannot write a new one.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class HostileHostTest : public CPanelHost {
 protected:
  // An older-layout record naming the key and certificate files.
  void OldRecord(const std::string& domain, const std::string& key,
                 const std::string& cert) {
    Record("eve", domain + "_SSL.cache",
           R"({"servername":")" + domain + R"(","ssl":1,)" +
               R"("sslcertificatekeyfile":")" + key + R"(",)" +
               R"("sslcertificatefile":")" + cert + R"("})");
  }
};

constexpr off_t kTwoGiB = off_t{2} << 30;

// The processes of group `pgid` that are still running (zombies not
// counted: their parent may not have reaped them yet).
std::vector<int> LiveMembers(int pgid) {
  std::vector<int> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    // pid (comm) state ppid pgrp ...
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string state;
    int ppid = 0;
    int pgrp = 0;
    fields >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

TEST_F(HostileHostTest, SpecialAndHugeFilesAreReportedAndSkipped) {
  Version("66.0");  // older layout: the records name the files
  Pem good = MakePem("good.example");
  Pem panel = MakePem("host.example");
  WriteFile("/etc/ssl/good.key", good.key);
  WriteFile("/etc/ssl/good.crt", good.cert);
  MakeFifo("/etc/ssl/fifo.key");
  Symlink("/etc/ssl/device.key", "/dev/urandom");
  MakeSparse("/etc/ssl/huge.crt", kTwoGiB);
  OldRecord("fifo.example", "/etc/ssl/fifo.key", "/etc/ssl/good.crt");
  OldRecord("device.example", "/etc/ssl/device.key", "/etc/ssl/good.crt");
  OldRecord("good.example", "/etc/ssl/good.key", "/etc/ssl/good.crt");
  OldRecord("huge.example", "/etc/ssl/good.key", "/etc/ssl/huge.crt");
  // Record files themselves: a FIFO and one past the record limit.
  MakeFifo("/var/cpanel/userdata/eve/pipe.example_SSL.cache");
  MakeSparse("/var/cpanel/userdata/eve/sparse.example_SSL.cache", kTwoGiB);
  WriteFile("/var/cpanel/ssl/installed/ssl.db.cache", "db");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);

  RunResult r = Run({bin_, "--once"}, {}, milliseconds(60000));

  ASSERT_FALSE(r.timed_out) << r.err;
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre(
          "starting", "running on almalinux", "panel cPanel detected",
          "failed to read file /var/cpanel/userdata/eve/pipe.example_SSL.cache:"
          " open /var/cpanel/userdata/eve/pipe.example_SSL.cache: not a "
          "regular file",
          "failed to read file "
          "/var/cpanel/userdata/eve/sparse.example_SSL.cache: read "
          "/var/cpanel/userdata/eve/sparse.example_SSL.cache: file is too "
          "large (more than 16777216 bytes)",
          "open /etc/ssl/device.key: not a regular file",
          "open /etc/ssl/fifo.key: not a regular file",
          "read /etc/ssl/huge.crt: file is too large (more than 1048576 "
          "bytes)",
          "exiting"));
  const std::string crt = Escaped(good.cert);
  EXPECT_EQ(*ReadFile(kCache),
            "device.example;;" + crt + "\n" + "fifo.example;;" + crt + "\n" +
                "good.example;;" + Escaped(good.key) + "\\n" + crt + "\n" +
                "huge.example;;" + Escaped(good.key) + "\n" + "host.example;;" +
                Escaped(panel.cert) + "\n");
  EXPECT_THAT(Leftovers(), IsEmpty());
}

TEST_F(HostileHostTest, FloodingVersionCommandCountsAsNoPanel) {
  WriteFile("/usr/local/cpanel/cpanel", "#!/bin/sh\nexec cat /dev/urandom\n",
            0755);
  WriteFile(kCache, "old.example;;old\n");

  RunResult r = Run({bin_, "--once"});

  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("starting", "running on almalinux",
                          "failed to detect panel"));
  EXPECT_EQ(*ReadFile(kCache), "old.example;;old\n");
}

TEST_F(HostileHostTest, VersionCommandWhoseChildKeepsTheOutputOpen) {
  // The command is done at once; what it left running holds its output.
  WriteFile("/usr/local/cpanel/cpanel",
            "#!/bin/sh\nsleep 600 &\necho '110.0 (build 12)'\n", 0755);
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", MakePem("h.example").cert);

  const auto start = std::chrono::steady_clock::now();
  RunResult r = Run({bin_, "--once"});

  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("starting", "running on almalinux",
                          "panel cPanel detected", "exiting"));
}

// Waits out the 30-second command limit.
TEST_F(HostileHostTest, HangingVersionCommandIsEndedAtItsTimeLimit) {
  WriteFile("/usr/local/cpanel/cpanel",
            "#!/bin/sh\necho $$ > /tmp/cpanel.pid\nsleep 600 & wait\n", 0755);

  RunResult r = Run({bin_, "--once"}, {}, milliseconds(60000));

  ASSERT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("starting", "running on almalinux",
                          "failed to detect panel"));
  // The command's whole group is gone, the background sleep included.
  std::string pid = ReadFile("/tmp/cpanel.pid").value_or("");
  ASSERT_FALSE(pid.empty());
  EXPECT_THAT(LiveMembers(std::stoi(pid)), IsEmpty());
}

TEST_F(HostileHostTest, StartRemovesLeftoverTemporaryFilesOnly) {
  Version("110.0");
  Pem panel = MakePem("host.example");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
  const std::string dir = std::string(kCacheDir) + "/";
  const std::string dead = "ssl.cache0b8e4d5c-6f1a-4e2b-9c3d-7a8b9c0d1e2f";
  const std::string live = "ssl.cache1c9f5e6d-7a2b-4f3c-8d4e-8b9c0d1e2f3a";
  // Names that are not the service's: wrong version, upper case, suffix,
  // another file's name.
  const std::vector<std::string> foreign = {
      "ssl.cache0b8e4d5c-6f1a-3e2b-9c3d-7a8b9c0d1e2f",
      "ssl.cache0B8E4D5C-6F1A-4E2B-9C3D-7A8B9C0D1E2F",
      "ssl.cache0b8e4d5c-6f1a-4e2b-9c3d-7a8b9c0d1e2f.bak",
      "other0b8e4d5c-6f1a-4e2b-9c3d-7a8b9c0d1e2f", "ssl.cache.old"};
  WriteFile(dir + dead, "leaked.example;;-----BEGIN PRIVATE KEY-----\n");
  WriteFile(dir + live, "being written\n");
  for (const std::string& name : foreign) WriteFile(dir + name, "keep\n");
  // A link and a directory under the service's naming are not touched.
  const std::string link = "ssl.cache2d0a6f7e-8b3c-4a4d-9e5f-9c0d1e2f3a4b";
  const std::string subdir = "ssl.cache3e1b7a8f-9c4d-4b5e-af60-0d1e2f3a4b5c";
  Symlink(dir + link, "/etc/os-release");
  Mkdir(dir + subdir);
  // A live writer (the maintenance command, say) holds its file locked.
  int held = open(HostPath(dir + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  RunResult r = Run({bin_, "--once"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on almalinux", "panel cPanel detected",
                  "removed leftover temporary file " + dir + dead, "exiting"));
  std::vector<std::string> kept = foreign;
  kept.insert(kept.end(), {live, link, subdir});
  EXPECT_THAT(Leftovers(), ::testing::UnorderedElementsAreArray(kept));
  EXPECT_EQ(*ReadFile(kCache), "host.example;;" + Escaped(panel.cert) + "\n");

  // Test mode cleans up too.
  WriteFile(dir + dead, "leaked again\n");
  r = Run({bin_, "--once"}, RunOptions{{"TESTMODE=true"}, "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(ReadFile(dir + dead).has_value());
  EXPECT_THAT(Leftovers(), ::testing::UnorderedElementsAreArray(kept));
  close(held);
}

// Waits a real check interval (30 seconds).
TEST_F(HostileHostTest, ServiceKeepsCheckingPastBadFiles) {
  Version("110.0");
  Pem a = MakePem("a.example");
  Pem panel = MakePem("host.example");
  Record("alice", "a.example_SSL.cache",
         R"({"servername":"a.example","ssl":1})");
  Record("alice", "f.example_SSL.cache",
         R"({"servername":"f.example","ssl":1})");
  WriteFile("/var/cpanel/ssl/apache_tls/a.example/combined", a.key + a.cert);
  MakeFifo("/var/cpanel/ssl/apache_tls/f.example/combined");
  WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", panel.cert);
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 0);
  SetMTime("/var/cpanel/ssl/cpanel/cpanel.pem", 1600000000, 0);

  std::unique_ptr<Process> service = Start({bin_});
  const std::string first = "a.example;;" + Escaped(a.key + a.cert) + "\n" +
                            "f.example;;\n" + "host.example;;" +
                            Escaped(panel.cert) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == first; },
                        milliseconds(10000)))
      << service->StderrSoFar();

  // The FIFO becomes a real file; the next check picks it up.
  Pem f = MakePem("f.example");
  RemoveFile("/var/cpanel/ssl/apache_tls/f.example/combined");
  WriteFile("/var/cpanel/ssl/apache_tls/f.example/combined", f.key + f.cert);
  SetMTime("/var/cpanel/ssl/apache_tls/.index.sqlite", 1700000000, 1);
  const std::string second = "a.example;;" + Escaped(a.key + a.cert) + "\n" +
                             "f.example;;" + Escaped(f.key + f.cert) + "\n" +
                             "host.example;;" + Escaped(panel.cert) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == second; },
                        milliseconds(45000)))
      << service->StderrSoFar();

  service->Signal(SIGTERM);
  RunResult r = service->Wait(milliseconds(10000));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ::testing::Contains(
          "open /var/cpanel/ssl/apache_tls/f.example/combined: not a regular "
          "file"));
  EXPECT_THAT(Leftovers(), IsEmpty());
}

}  // namespace
}  // namespace wh::testing
