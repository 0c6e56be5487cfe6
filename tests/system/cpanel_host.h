// The fake cPanel host that the service's system tests share.
#ifndef WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_

#include <string>

#include "service_host.h"

namespace wh::testing {

// A fake cPanel host: helpers for the panel's version command and record
// files.
class CPanelHost : public ServiceHost {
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
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_CPANEL_HOST_H_
