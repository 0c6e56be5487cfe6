#include "common/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace wh {
namespace {

// One line of a PEM body: base64 characters only, so it is a printable path
// (a file may have such a name) but neither a domain nor an address.
constexpr char kBase64Line[] =
    "MHcCAQEEICUzQlFLSWr5drmE/YmJsLiswJ0z3vM+8xq0hY9lN2qRoAoGCCqGSM49";
constexpr char kPemKey[] =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEICUzQlFLSWr5drmE/YmJsLiswJ0z3vM+8xq0hY9lN2qRoAoGCCqGSM49\n"
    "-----END EC PRIVATE KEY-----\n";

TEST(ShownTest, ShowsOnlyWhatLooksLikeThePlaceItNames) {
  const std::string huge(16 << 20, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string path;  // ShownPath
    std::string domain;
    std::string address;
  } cases[] = {
      {"ordinary path", "/etc/ssl/a.key", "/etc/ssl/a.key",
       "<14 bytes, not shown>", "<14 bytes, not shown>"},
      {"path with a space and non-ASCII letters", "/home/ü ser/k.pem",
       "/home/ü ser/k.pem", "<18 bytes, not shown>", "<18 bytes, not shown>"},
      {"domain", "www.shop-1.example", "www.shop-1.example",
       "www.shop-1.example", "<18 bytes, not shown>"},
      {"wildcard and underscore", "*._dmarc.example", "*._dmarc.example",
       "*._dmarc.example", "<16 bytes, not shown>"},
      {"IPv4", "192.0.2.1", "192.0.2.1", "192.0.2.1", "192.0.2.1"},
      {"IPv6 with a zone", "fe80::1%eth0", "fe80::1%eth0",
       "<12 bytes, not shown>", "fe80::1%eth0"},
      {"bad address still of address characters", "999.1.2", "999.1.2",
       "999.1.2", "999.1.2"},
      {"PEM key", kPemKey, "<125 bytes, not shown>", "<125 bytes, not shown>",
       "<125 bytes, not shown>"},
      {"armour line without a line feed", "-----BEGIN CERTIFICATE-----",
       "<27 bytes, not shown>", "<27 bytes, not shown>",
       "<27 bytes, not shown>"},
      {"one base64 line", kBase64Line, kBase64Line, "<64 bytes, not shown>",
       "<64 bytes, not shown>"},
      {"line feed", "/k/a\nb", "<6 bytes, not shown>", "<6 bytes, not shown>",
       "<6 bytes, not shown>"},
      {"NUL byte", std::string("/k/a.pem\0x", 10), "<10 bytes, not shown>",
       "<10 bytes, not shown>", "<10 bytes, not shown>"},
      {"invalid UTF-8", "/k/\xff.pem", "<8 bytes, not shown>",
       "<8 bytes, not shown>", "<8 bytes, not shown>"},
      {"16 MiB", huge, "<16,777,216 bytes, not shown>",
       "<16,777,216 bytes, not shown>", "<16,777,216 bytes, not shown>"},
      {"one byte", ";", ";", "<1 byte, not shown>", "<1 byte, not shown>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownPath(c.text), c.path) << c.name;
    EXPECT_EQ(ShownDomain(c.text), c.domain) << c.name;
    EXPECT_EQ(ShownAddress(c.text), c.address) << c.name;
  }
}

TEST(ShownTest, WithoutBase64RunsHidesEveryRunOfTwentyOrMore) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"std::bad_alloc", "std::bad_alloc"},
      {"index 7 >= size 3", "index 7 >= size 3"},
      {"19 is fine: abcdefghijklmnopqrs.", "19 is fine: abcdefghijklmnopqrs."},
      {"20 is not: abcdefghijklmnopqrst.", "20 is not: <20 bytes, not shown>."},
      {std::string("bad literal '") + kBase64Line + "\nMHcCAQEEICUzQlFLSWr5'",
       "bad literal '<64 bytes, not shown>\n<20 bytes, not shown>'"},
      {"a=b+c/d", "a=b+c/d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutBase64Runs(c.text), c.want) << c.text;
  }
}

TEST(ShownTest, LengthLimitsAreInclusive) {
  const struct {
    bool (*looks_like)(std::string_view);
    size_t max;
    char fill;
  } limits[] = {{LooksLikePath, kMaxShownPathBytes, 'p'},
                {LooksLikeDomain, kMaxShownDomainBytes, 'd'},
                {LooksLikeAddress, kMaxShownAddressBytes, 'a'}};
  for (const auto& limit : limits) {
    EXPECT_TRUE(limit.looks_like(std::string(limit.max, limit.fill)))
        << limit.max;
    EXPECT_FALSE(limit.looks_like(std::string(limit.max + 1, limit.fill)))
        << limit.max;
  }
}

}  // namespace
}  // namespace wh
