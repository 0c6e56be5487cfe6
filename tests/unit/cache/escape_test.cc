#include "cache/escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace wh {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string service;  // CustomQuote
  std::string command;  // customQuote
};

// One row per kind of input the cache values can hold.
const EscapeCase kCases[] = {
    {"printable ASCII and space", "Az09 !#$%&'()*+,-./:;<=>?@[]^_`{|}~",
     "Az09 !#$%&'()*+,-./:;<=>?@[]^_`{|}~",
     "Az09 !#$%&'()*+,-./:;<=>?@[]^_`{|}~"},
    {"backslash", "a\\b", "a\\\\b", "a\\\\b"},
    {"double quote", "ab\"xy", "ab\\xy", "ab\\\"xy"},
    {"newline", "ab\nxy", "ab\\nxy", "ab\\nxy"},
    {"carriage return", "a\r\n", "a\\r\\n", "a\\r\\n"},
    {"tab", "a\tb", "a\\tb", "a\\tb"},
    {"bell, backspace, vertical tab, form feed", "\a\b\v\f", "\\a\\b\\v\\f",
     "\\a\\b\\v\\f"},
    {"NUL and ESC", std::string("\0\x1b", 2), "\\x00\\x1b", "\\x00\\x1b"},
    {"DEL", "\x7f", "\\u007f", "\\u007f"},
    {"invalid UTF-8 byte",
     "a\xff"
     "b",
     "a\\xffb", "a\\xffb"},
    {"printable U+00E9", "caf\xc3\xa9", "caf\xc3\xa9", "caf\\u00e9"},
    {"printable U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
     "\\U0001f600"},
    {"non-printable U+00A0", "\xc2\xa0", "\\u00a0", "\\u00a0"},
    {"non-printable U+E0001", "\xf3\xa0\x80\x81", "\\U000e0001", "\\U000e0001"},
    {"empty", "", "", ""},
};

TEST(EscapeTest, EscapesEachKindOfInput) {
  for (const EscapeCase& c : kCases) {
    EXPECT_EQ(CustomQuote(c.input), c.service) << c.name;
    EXPECT_EQ(customQuote(c.input), c.command) << c.name;
  }
}

TEST(EscapeTest, AppendingFormsKeepWhatIsThere) {
  for (const EscapeCase& c : kCases) {
    std::string service = "k;;";
    AppendCustomQuote(c.input, &service);
    EXPECT_EQ(service, "k;;" + c.service) << c.name;
    std::string command = "k;;";
    AppendCommandQuote(c.input, &command);
    EXPECT_EQ(command, "k;;" + c.command) << c.name;
  }
}

// A PEM file's only escapes are its newlines, wherever they fall relative
// to the escaper's bulk-copy blocks; both escapers agree on it.
TEST(EscapeTest, PemTextOnlyHasItsNewlinesEscaped) {
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  std::string want = "-----BEGIN CERTIFICATE-----\\n";
  for (int line = 0; line < 20; ++line) {
    // Line lengths 1..77 move the newline across block boundaries.
    std::string body;
    for (int i = 0; i < 1 + line * 4; ++i) body += "ABab+/09"[(i + line) % 8];
    pem += body + "\n";
    want += body + "\\n";
  }
  pem += "-----END CERTIFICATE-----\n";
  want += "-----END CERTIFICATE-----\\n";
  EXPECT_EQ(CustomQuote(pem), want);
  EXPECT_EQ(customQuote(pem), want);
}

// A quote, a backslash and non-ASCII text in the middle of a long run of
// plain text, as a stray character in a key file would be.
TEST(EscapeTest, EscapesInsideLongPlainRuns) {
  const std::string plain(100, 'x');
  const std::string input =
      plain + "\"" + plain + "\\" + plain + "\xc3\xa9" + plain;
  EXPECT_EQ(CustomQuote(input),
            plain + "\\" + plain + "\\\\" + plain + "\xc3\xa9" + plain);
  EXPECT_EQ(customQuote(input),
            plain + "\\\"" + plain + "\\\\" + plain + "\\u00e9" + plain);
}

// A line put together in a LineBuffer holds the same bytes as the same
// line put together in a std::string with the string forms.
TEST(EscapeTest, LineBufferMatchesTheStringForms) {
  LineBuffer line;
  for (const EscapeCase& c : kCases) {
    line.Clear();
    line.Append("k;;");
    line.AppendCustomQuote(c.input);
    line.Append("\\n");
    line.AppendCommandQuote(c.input);
    EXPECT_EQ(line.view(), "k;;" + c.service + "\\n" + c.command) << c.name;
  }
}

// The buffer grows while lines get longer (also inside one escaped text
// whose escapes outgrow the reservation) and keeps what it holds; after
// Clear() it starts from empty again.
TEST(EscapeTest, LineBufferGrowsAndClears) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  LineBuffer line;
  for (size_t size : {10, 3000, 70000, 5}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>(byte(rng));
    const std::string dels(size, '\x7f');
    line.Clear();
    line.Append("d;;");
    line.AppendCustomQuote(text);
    line.AppendCustomQuote(dels);
    line.Append("\n");
    EXPECT_EQ(line.view(), "d;;" + CustomQuote(text) + CustomQuote(dels) + "\n")
        << size << " bytes";
    EXPECT_EQ(line.size(), line.view().size());
  }
}

}  // namespace
}  // namespace wh
