// The fake cPanel host that the service's system tests share.
#ifndef WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_host.h"

namespace wh::testing {

inline constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
inline constexpr char kCache[] = "/var/cache/wardenhall-quillgate/ssl.cache";
inline constexpr char kCacheDir[] = "/var/cache/wardenhall-quillgate";
inline constexpr char kPidFile[] = "/var/run/wardenhall-quillgate-ssl-cache.pid";
inline constexpr uid_t kServiceUid = 990;
inline constexpr gid_t kServiceGid = 991;

// A fake cPanel host: the service installed, its account (990:991) and
// cache directory made, and helpers for the panel's version command, record
// files and times.
class CPanelHost : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!HaveBinary()) GTEST_SKIP() << "the service binary is not built";
    WriteFile("/etc/os-release", "ID=almalinux\n");
    AddUser("wardenhall-quillgate", kServiceUid, kServiceGid);
    Mkdir(kCacheDir);
    bin_ = InstallBinary(kService);
  }

  void Version(const std::string& output) {
    WriteFile("/usr/local/cpanel/cpanel",
              "#!/bin/sh\n[ \"$1\" = -V ] || exit 2\necho '" + output + "'\n",
              0755);
  }

  void SetMTime(const std::string& path, int64_t sec, int64_t nsec) {
    struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0), 0)
        << path;
  }

  void Record(const std::string& user, const std::string& file,
              const std::string& json) {
    WriteFile("/var/cpanel/userdata/" + user + "/" + file, json);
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

  std::string bin_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
