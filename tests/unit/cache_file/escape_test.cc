#include "cache_file/escape.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "common/quote.h"

namespace wh::cache_file {
namespace {

// The quoting rule itself is tested with common/quote.h; here, that each
// escaper is that rule, and the two points where they differ.

// The body of Quote(text, mode): the literal without its enclosing quotes.
std::string QuotedBody(std::string_view text, QuoteMode mode) {
  std::string quoted = Quote(text, mode);
  return quoted.substr(1, quoted.size() - 2);
}

// Text without a double quote or a printable non-ASCII character: both
// escapers give the quoting rule's body for it, and the same bytes.
TEST(EscapeTest, BothFollowTheQuotingRuleWhereTheyAgree) {
  const std::string inputs[] = {
      "",
      "Az09 !#$%&'()*+,-./:;<=>?@[]^_`{|}~",
      "a\\b\n\r\t\a\b\v\f",
      std::string("\0\x1b\x7f", 3),
      "a\xff"
      "b",                         // not UTF-8
      "\xc2\xa0\xf3\xa0\x80\x81",  // non-printable non-ASCII
  };
  for (size_t i = 0; i < std::size(inputs); ++i) {
    const std::string want = QuotedBody(inputs[i], QuoteMode::kAscii);
    EXPECT_EQ(ServiceEscape(inputs[i]), want) << "input " << i;
    EXPECT_EQ(CommandEscape(inputs[i]), want) << "input " << i;
  }
}

struct Difference {
  const char* name;
  std::string input;
  std::string service;  // ServiceEscape
  std::string command;  // CommandEscape
};

// The two points where the escapers differ (see the table in escape.h).
const Difference kDifferences[] = {
    {"double quote", "ab\"xy", "ab\\xy", "ab\\\"xy"},
    {"printable U+00E9", "caf\xc3\xa9", "caf\xc3\xa9", "caf\\u00e9"},
    {"printable U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
     "\\U0001f600"},
};

TEST(EscapeTest, DifferInTheDoubleQuoteAndPrintableNonAscii) {
  for (const Difference& c : kDifferences) {
    EXPECT_EQ(ServiceEscape(c.input), c.service) << c.name;
    EXPECT_EQ(CommandEscape(c.input), c.command) << c.name;
  }
}

TEST(EscapeTest, AppendingFormsKeepWhatIsThere) {
  for (const Difference& c : kDifferences) {
    std::string service = "k;;";
    AppendServiceEscaped(c.input, &service);
    EXPECT_EQ(service, "k;;" + c.service) << c.name;
    std::string command = "k;;";
    AppendCommandEscaped(c.input, &command);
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
  EXPECT_EQ(ServiceEscape(pem), want);
  EXPECT_EQ(CommandEscape(pem), want);
}

// A quote, a backslash and non-ASCII text in the middle of a long run of
// plain text, as a stray character in a key file would be.
TEST(EscapeTest, EscapesInsideLongPlainRuns) {
  const std::string plain(100, 'x');
  const std::string input =
      plain + "\"" + plain + "\\" + plain + "\xc3\xa9" + plain;
  EXPECT_EQ(ServiceEscape(input),
            plain + "\\" + plain + "\\\\" + plain + "\xc3\xa9" + plain);
  EXPECT_EQ(CommandEscape(input),
            plain + "\\\"" + plain + "\\\\" + plain + "\\u00e9" + plain);
}

// A line put together in a LineBuffer holds the same bytes as the same
// line put together in a std::string with the string forms.
TEST(EscapeTest, LineBufferMatchesTheStringForms) {
  LineBuffer line;
  for (const Difference& c : kDifferences) {
    line.Clear();
    line.Append("k;;");
    line.AppendServiceEscaped(c.input);
    line.Append("\\n");
    line.AppendCommandEscaped(c.input);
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
    line.AppendServiceEscaped(text);
    line.AppendServiceEscaped(dels);
    line.Append("\n");
    EXPECT_EQ(line.view(),
              "d;;" + ServiceEscape(text) + ServiceEscape(dels) + "\n")
        << size << " bytes";
    EXPECT_EQ(line.size(), line.view().size());
  }
}

}  // namespace
}  // namespace wh::cache_file
