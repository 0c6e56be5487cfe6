#include "check/host_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wh::check {
namespace {

TEST(HostNameTest, TakesHostNamesInLowerCaseAscii) {
  const struct {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"www.example.com", "www.example.com"},
      {"WWW.Example.COM", "www.example.com"},
      {"localhost", "localhost"},
      {"*.example.com", "*.example.com"},
      {"b\xc3\xbc"
       "cher.example",
       "xn--bcher-kva.example"},
      {"B\xc3\x9c"
       "CHER.example",
       "xn--bcher-kva.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"_", std::nullopt},
      {"~^www\\.example\\.com$", std::nullopt},
      {"example.com:443", std::nullopt},
      {"-bad.example.com", std::nullopt},
      {"bad-.example.com", std::nullopt},
      {"a..example.com", std::nullopt},
      {"", std::nullopt},
      {"*", std::nullopt},
      {"www.*.example.com", std::nullopt},
      {std::string(64, 'a') + ".example.com", std::nullopt},
      {"\xff.example", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsciiHostName(c.name), c.want) << c.name;
  }
}

TEST(HostNameTest, WildcardsCoverOneLabelOnly) {
  const struct {
    const char* pattern;
    const char* host;
    bool want;
  } cases[] = {
      {"www.example.com", "www.example.com", true},
      {"WWW.EXAMPLE.com", "www.example.com", true},
      {"www.example.com", "example.com", false},
      {"*.example.com", "a.example.com", true},
      {"*.Example.com", "a.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", "*.example.com", true},  // the entry's own wildcard
      {"*.a.example.com", "*.example.com", false},
      {"*.com", "example.com", false},
      {"w*.example.com", "www.example.com", false},
      {"xn--bcher-kva.example", "xn--bcher-kva.example", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameCovers(c.pattern, c.host), c.want)
        << c.pattern << " vs " << c.host;
  }
}

}  // namespace
}  // namespace wh::check
