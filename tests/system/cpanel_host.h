// The fake cPanel host that the service's system tests share.
#ifndef WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_

#include <string>

#include "service_fake_host.h"

namespace wh::testing {

// A fake cPanel host: helpers for the panel's version command and record
// files.
class CPanelHost : public ServiceFakeHost {
 protected:
  void Version(const std::string& output) {
    WriteFile("/usr/local/cpanel/cpanel",
              "#!/bin/sh\n[ \"$1\" = -V ] || exit 2\necho '" + output + "'\n",
              0755);
  }

  void Record(const std::string& user, const std::string& file,
              const std::string& json) {
    WriteFile("/var/cpanel/userdata/" + user + "/" + file, json);
  }

  // `count` domains d0.example, d1.example, ... of users of 50 domains each
  // (newer layout), whose combined key and certificate files make a cache
  // line of about `bytes` bytes each (PEM-shaped text, not real keys).
  void ManyDomains(int count, size_t bytes) {
    std::string body = "-----BEGIN PRIVATE KEY-----\n";
    while (body.size() < bytes) body += std::string(64, 'A') + "\n";
    body += "-----END PRIVATE KEY-----\n";
    for (int i = 0; i < count; ++i) {
      const std::string domain = "d" + std::to_string(i) + ".example";
      Record("user" + std::to_string(i / 50), domain + "_SSL.cache",
             R"({"servername":")" + domain + R"(","ssl":1})");
      WriteFile("/var/cpanel/ssl/apache_tls/" + domain + "/combined", body);
    }
  }
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
