// The help texts of the service and of the maintenance command, taken from
// the tables the two roles parse with: the one place where the texts users
// see are pinned.
#include <string>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "service/config.h"

namespace wh {
namespace {

TEST(ProductOptionsTest, ServiceHelpText) {
  EXPECT_EQ(ConfigSpec().HelpText("/usr/sbin/wardenhall-quillgate-ssl-cache"),
            "Usage: wardenhall-quillgate-ssl-cache [--pidfile PIDFILE] "
            "[--once] [--testmode]\n"
            "\n"
            "Options:\n"
            "  --pidfile PIDFILE, -p PIDFILE\n"
            "                         Path to PID file "
            "[default: /var/run/wardenhall-quillgate-ssl-cache.pid]\n"
            "  --once, -1             Update cache forcibly and exit "
            "[default: False]\n"
            "  --testmode\n"
            "  --help, -h             display this help and exit\n");
}

TEST(ProductOptionsTest, MaintenanceCommandHelpText) {
  EXPECT_EQ(cli::FlagsSpec().HelpText("/usr/bin/wardenhall-ssl-cache"),
            "Usage: wardenhall-ssl-cache [--add ADD] [--remove REMOVE] "
            "[--json]\n"
            "\n"
            "Options:\n"
            "  --add ADD, -a ADD      Append certificate to cache\n"
            "  --remove REMOVE, -R REMOVE\n"
            "                         Remove specified domains from cache\n"
            "  --json, -j             Output in JSON format\n"
            "  --help, -h             display this help and exit\n");
}

}  // namespace
}  // namespace wh
