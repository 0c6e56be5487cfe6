#include "common/quote.h"

#include <string>

#include <gtest/gtest.h>

namespace wh {
namespace {

TEST(QuoteTest, EscapesByMode) {
  struct Case {
    const char* name;
    std::string input;
    std::string unicode;  // Quote(input, kUnicode)
    std::string ascii;    // Quote(input, kAscii)
  } cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "ab xy~", R"("ab xy~")", R"("ab xy~")"},
      {"newline", "ab\nxy", R"("ab\nxy")", R"("ab\nxy")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")",
       R"("\a\b\f\n\r\t\v")"},
      {"other controls", std::string("\0\x1b\x1f", 3), R"("\x00\x1b\x1f")",
       R"("\x00\x1b\x1f")"},
      {"del", "\x7f", R"("\u007f")", R"("\u007f")"},
      {"invalid byte", "a\xff" "b", R"("a\xffb")", R"("a\xffb")"},
      {"e acute", "\xc3\xa9", "\"\xc3\xa9\"", R"("\u00e9")"},
      {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", R"("\U0001f600")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")", R"("\u00a0")"},
      {"line separator", "\xe2\x80\xa8", R"("\u2028")", R"("\u2028")"},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")", R"("\u00ad")"},
      {"tag character", "\xf3\xa0\x80\x81", R"("\U000e0001")",
       R"("\U000e0001")"},
      {"replacement character literal", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"",
       R"("\ufffd")"},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\"", R"("e\u0301")"},
      {"surrogate in utf-8", "\xed\xa0\x80", R"("\xed\xa0\x80")",
       R"("\xed\xa0\x80")"},
      {"overlong nul", "\xc0\x80", R"("\xc0\x80")", R"("\xc0\x80")"},
      {"truncated sequence", "\xe2\x82" "a", R"("\xe2\x82a")",
       R"("\xe2\x82a")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")",
       R"("\xf4\x90\x80\x80")"},
      {"highest code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")",
       R"("\U0010ffff")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.input, QuoteMode::kUnicode), c.unicode) << c.name;
    EXPECT_EQ(Quote(c.input, QuoteMode::kAscii), c.ascii) << c.name;
  }
}

TEST(QuoteTest, BodyAppendsWithoutEnclosingQuotes) {
  struct Case {
    QuoteMode mode;
    DoubleQuote double_quote;
    std::string want;
  } cases[] = {
      {QuoteMode::kUnicode, DoubleQuote::kDropQuote, "k;;ab\\xy\\n\xc3\xa9"},
      {QuoteMode::kAscii, DoubleQuote::kEscape, "k;;ab\\\"xy\\n\\u00e9"},
  };
  for (const Case& c : cases) {
    std::string out = "k;;";
    AppendQuotedBody("ab\"xy\n\xc3\xa9", c.mode, c.double_quote, &out);
    EXPECT_EQ(out, c.want);
  }
}

// The bulk copy of plain runs must stop exactly at the first byte that
// needs escaping, wherever it falls in a block.
TEST(QuoteTest, EscapeAtEveryOffsetOfARun) {
  struct Special {
    const char* raw;
    const char* escaped;
  } specials[] = {{"\n", "\\n"},       {"\"", "\\\""},
                  {"\\", "\\\\"},      {"\x7f", "\\u007f"},
                  {"\xc3\xa9", "\\u00e9"}, {"\x01", "\\x01"}};
  for (size_t i = 0; i < 70; ++i) {
    for (const Special& special : specials) {
      std::string plain(i, 'a');
      std::string tail(100, 'b');
      std::string out;
      AppendQuotedBody(plain + special.raw + tail, QuoteMode::kAscii,
                       DoubleQuote::kEscape, &out);
      EXPECT_EQ(out, plain + special.escaped + tail)
          << "offset " << i << ", escape " << special.escaped;
    }
  }
}

// Output larger than the internal staging block, with escapes throughout.
TEST(QuoteTest, LongTextWithEscapesThroughout) {
  std::string input;
  std::string unicode;
  std::string ascii;
  for (int i = 0; i < 3000; ++i) {
    std::string plain(i % 97, 'a');
    input += plain + "\"\xc3\xa9\n";
    unicode += plain + "\\\xc3\xa9\\n";
    ascii += plain + "\\\"\\u00e9\\n";
  }
  std::string out = ">";
  AppendQuotedBody(input, QuoteMode::kUnicode, DoubleQuote::kDropQuote, &out);
  EXPECT_EQ(out, ">" + unicode);
  EXPECT_EQ(Quote(input, QuoteMode::kAscii), "\"" + ascii + "\"");
}

TEST(QuoteTest, PemTextKeepsOnlyNewlinesEscaped) {
  std::string pem =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBszCCAVmgAwIBAgIUQ+/z9lW0v8Xn1Yb2pLw3qU8m4LswCgYIKoZIzj0EAwIw\n"
      "-----END CERTIFICATE-----\n";
  std::string want =
      "-----BEGIN CERTIFICATE-----\\n"
      "MIIBszCCAVmgAwIBAgIUQ+/z9lW0v8Xn1Yb2pLw3qU8m4LswCgYIKoZIzj0EAwIw\\n"
      "-----END CERTIFICATE-----\\n";
  for (QuoteMode mode : {QuoteMode::kUnicode, QuoteMode::kAscii}) {
    std::string out;
    AppendQuotedBody(pem, mode, DoubleQuote::kDropQuote, &out);
    EXPECT_EQ(out, want);
  }
}

}  // namespace
}  // namespace wh
