#include "cli/ip_address.h"

#include <gtest/gtest.h>

namespace wh::cli {
namespace {

TEST(IpAddressTest, AcceptsDottedDecimalAndIpv6TextForms) {
  const char* valid[] = {
      "0.0.0.0",
      "255.255.255.255",
      "010.001.0.9",
      "000000000001.2.3.4",  // leading zeros: decimal
      "::",
      "::1",
      "1::",
      "2001:db8::8a2e:370:7334",
      "2001:DB8:0:0:0:0:0:1",
      "1:2:3:4:5:6:7:8",
      "::ffff:192.0.2.1",
      "1:2:3:4:5:6:1.2.3.4",
      "1::1.2.3.4",
      "00000ffff::",  // a group is worth at most ffff
  };
  for (const char* text : valid) {
    EXPECT_TRUE(IsValidIpAddress(text)) << text;
  }
}

TEST(IpAddressTest, RejectsEverythingElse) {
  const char* invalid[] = {
      "",
      "localhost",
      "1234",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.256",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "1.2.3.-4",
      "+1.2.3.4",
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3.4/24",
      "1.2.3.4:80",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1::2:3:4:5:6:7:8",
      "1::2::3",
      ":1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:",
      ":::",
      "1:::2",
      "10000::",
      "fe80::1%eth0",
      "[::1]",
      "::1/128",
      "g::",
      "1:2:3:4:5:6:7:1.2.3.4",
      "1:2:3:4:5:1.2.3.4",
      "::1.2.3.4:5",
      "::1.2.3",
      "::ffff:1.2.3.256",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(IsValidIpAddress(text)) << text;
  }
}

}  // namespace
}  // namespace wh::cli
