#include "cache_file/unescape.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "cache_file/escape.h"
#include "cache_file/format.h"

namespace wh::cache_file {
namespace {

TEST(UnescapeTest, ReadsEachEscape) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"a\\\\b", "a\\b"},
      {"\\n\\r\\t\\a\\b\\f\\v", "\n\r\t\a\b\f\v"},
      {"\\x00\\x1b\\xff", std::string("\0\x1b\xff", 3)},
      {"\\u007f\\u00e9", "\x7f\xc3\xa9"},
      {"\\U0001f600", "\xf0\x9f\x98\x80"},
      {"say \\\"hi\\\"", "say \"hi\""},  // the command's double quote
      {"say \\hi\\", "say \"hi\""},      // the service's lone backslash
      {"\\x4", "\"x4"},                  // a short \x is a lone backslash
      {"\\U00110000", "\"U00110000"},    // beyond Unicode
      {"caf\xc3\xa9", "caf\xc3\xa9"},    // the service's raw UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unescape(c.value), c.want) << c.value;
  }
}

// Random bytes, quotes, backslashes and non-ASCII text: the command's
// escaper is undone exactly, and so is the service's without quotes.
TEST(UnescapeTest, UndoesBothEscapers) {
  std::mt19937 random(20);
  const char alphabet[] = "ab\\\"\n\r\t\x01\x7f\xc3\xa9\xff\xf0\x9f\x98\x80 x";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(alphabet[random() % (std::size(alphabet) - 1)]);
    }
    EXPECT_EQ(Unescape(CommandEscape(text)), text) << CommandEscape(text);
    std::string unquoted = text;
    std::erase(unquoted, '"');
    EXPECT_EQ(Unescape(ServiceEscape(unquoted)), unquoted)
        << ServiceEscape(unquoted);
  }
}

// A value of several PEM files reads back as the files one after the
// other, joined by one line feed.
TEST(UnescapeTest, ReadsAValueAsItsFilesJoined) {
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nAAAA\n"
      "-----END PRIVATE KEY-----\n";
  const std::string cert =
      "-----BEGIN CERTIFICATE-----\nBBBB\n"
      "-----END CERTIFICATE-----\n";
  EXPECT_EQ(Unescape(CommandValue(key, cert, cert)),
            key + "\n" + cert + "\n" + cert);
  LineBuffer line;
  AppendServiceValue(key, /*first=*/true, &line);
  AppendServiceValue(cert, /*first=*/false, &line);
  EXPECT_EQ(Unescape(line.view()), key + "\n" + cert);
}

}  // namespace
}  // namespace wh::cache_file
