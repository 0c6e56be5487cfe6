// The fake panel host that the service's system tests share: the service
// installed with its account and cache directory, and checks of what it
// leaves behind.
#ifndef WARDENHALL_TESTS_SYSTEM_SERVICE_FAKE_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_SERVICE_FAKE_HOST_H_

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_host.h"

namespace wh::testing {

inline constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
inline constexpr char kCache[] = "/var/cache/wardenhall-quillgate/ssl.cache";
inline constexpr char kCacheDir[] = "/var/cache/wardenhall-quillgate";
inline constexpr char kPidFile[] =
    "/var/run/wardenhall-quillgate-ssl-cache.pid";
inline constexpr uid_t kServiceUid = 990;
inline constexpr gid_t kServiceGid = 991;

// Whether the service `pid` has reached its serve loop, where a stop
// signal ends it cleanly: its main thread waits for one in sigwait. (The
// threads' signal masks do not tell: the report sender blocks every
// signal from its start.)
inline bool Serving(pid_t pid) {
  // Not the set-up's shell or helpers, which the same pid runs first.
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string comm;
  std::getline(std::ifstream(proc + "/comm"), comm);
  if (comm.rfind(std::string(kService).substr(0, 15), 0) != 0) return false;
  std::string wait_channel;
  std::getline(std::ifstream(proc + "/wchan"), wait_channel);
  return wait_channel.rfind("do_sigtimedwait", 0) == 0;
}

// A fake host with the service binary installed, its user and its cache
// directory, and /etc/os-release giving `os_id` (default "almalinux").
class ServiceFakeHost : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!HaveBinary()) GTEST_SKIP() << "the service binary is not built";
    SetOsId("almalinux");
    AddUser("wardenhall-quillgate", kServiceUid, kServiceGid);
    Mkdir(kCacheDir);
    bin_ = InstallBinary(kService);
  }

  void SetOsId(const std::string& os_id) {
    WriteFile("/etc/os-release", "NAME=\"Test\"\nID=" + os_id + "\n");
  }

  void SetMTime(const std::string& path, int64_t sec, int64_t nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0), 0) << path;
  }

  void MakeFifo(const std::string& path) {
    std::filesystem::create_directories(
        std::filesystem::path(HostPath(path)).parent_path());
    ASSERT_EQ(mkfifo(HostPath(path).c_str(), 0644), 0) << path;
  }

  // A sparse file of `size` bytes: costs no disk, reads as zeros.
  void MakeSparse(const std::string& path, off_t size) {
    WriteFile(path, "");
    ASSERT_EQ(truncate(HostPath(path).c_str(), size), 0) << path;
  }

  // Files left in the cache directory besides the cache itself.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(kCacheDir))) {
      if (entry.path().filename() != "ssl.cache") {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  // The cache is in place as the service's own: mode 0600, the service
  // user's ids, the panel time `mtime_ns`, and no temporary file left.
  void ExpectServiceOwnedCache(int64_t mtime_ns) {
    Result<FileStat> st = Stat(kCache);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    EXPECT_EQ(st->mode, S_IFREG | 0600);
    EXPECT_EQ(st->uid, kServiceUid);
    EXPECT_EQ(st->gid, kServiceGid);
    EXPECT_EQ(st->mtime_ns, mtime_ns);
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  }

  // Stops a serving service with SIGTERM and checks that it ends cleanly.
  void StopWithSigterm(Process& service) {
    service.Signal(SIGTERM);
    ExpectStoppedCleanly(service.Wait(milliseconds(10000)));
  }

  // Checks that a service stopped by signals ended cleanly: status 0, one
  // "got an interrupt" and then "exiting" as the last lines, and its PID
  // file removed.
  void ExpectStoppedCleanly(const RunResult& r) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = StripDatePrefixes(Lines(r.err));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "got an interrupt"), 1)
        << r.err;
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()),
                ::testing::ElementsAre("got an interrupt", "exiting"));
    EXPECT_FALSE(ReadFile(kPidFile).has_value());
  }

  std::string bin_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_SERVICE_FAKE_HOST_H_
