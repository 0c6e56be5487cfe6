#include "cache_file/format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wh::cache_file {
namespace {

TEST(FormatTest, DomainBreaksLineOnlyWhereItWouldNotReadBack) {
  struct Case {
    std::string domain;
    bool breaks;
  } cases[] = {
      {"a.example", false},     {"", false},
      {"g;h", false},  // one ';' inside is harmless
      {";lead.example", false}, {"a\nb", true},
      {"c\rd", true},           {"e;;f", true},
      {"trail.example;", true}, {std::string("n\0ul", 4), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DomainBreaksLine(c.domain), c.breaks) << c.domain;
  }
}

TEST(FormatTest, ServiceLineJoinsEscapedValues) {
  LineBuffer line;
  StartLine("a.example", &line);
  AppendServiceValue("K\n\"k\"", /*first=*/true, &line);
  AppendServiceValue("C\n", /*first=*/false, &line);
  EndLine(&line);
  EXPECT_EQ(line.view(), "a.example;;K\\n\\k\\\\nC\\n\n");

  line.Clear();
  StartLine("empty.example", &line);
  EndLine(&line);
  EXPECT_EQ(line.view(), "empty.example;;\n");
}

TEST(FormatTest, CommandValueJoinsKeyCertificateAndChainWhenPresent) {
  EXPECT_EQ(CommandValue("K\n\"k\"", "C\n", ""), "K\\n\\\"k\\\"\\nC\\n");
  EXPECT_EQ(CommandValue("k\xc3\xa9", "c", "h\tz\n"),
            "k\\u00e9\\nc\\nh\\tz\\n");
}

TEST(FormatTest, SplitLineTakesExactlyTwoFields) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"a.example;;v", {{"a.example", "v"}}},
      {"last;;", {{"last", ""}}},
      {";;nodomain", {{"", "nodomain"}}},
      {" C.example ;;;v\\n;", {{" C.example ", ";v\\n;"}}},
      {"a;b;;c;d", {{"a;b", "c;d"}}},
      {"", std::nullopt},
      {"no separator", std::nullopt},
      {"b.example;;x;;y", std::nullopt},
      {"a;;;;", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<CacheLine> got = SplitLine(c.line);
    ASSERT_EQ(got.has_value(), c.fields.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->domain, c.fields->first) << c.line;
    EXPECT_EQ(got->value, c.fields->second) << c.line;
  }
}

// What the command writes for a record it accepts reads back as written.
TEST(FormatTest, WrittenLineSplitsBackIntoItsFields) {
  StringOutput out;
  const std::string value = CommandValue("key;\n", "cert", "");
  ASSERT_TRUE(WriteLine("a.example", value, out).has_value());
  EXPECT_EQ(out.text, "a.example;;" + value + "\n");
  std::optional<CacheLine> fields =
      SplitLine(std::string_view(out.text).substr(0, out.text.size() - 1));
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->domain, "a.example");
  EXPECT_EQ(fields->value, value);
}

TEST(FormatTest, CheckRecordGivesTheFirstReasonToSkip) {
  struct Case {
    const char* name;
    std::string domain, key, certificate;
    RecordFault want;
  } cases[] = {
      {"complete", "a.example", "k", "c", RecordFault::kNone},
      {"no domain", "", "", "", RecordFault::kEmptyDomain},
      {"no key", "a.example", "", "c", RecordFault::kMissingKeyOrCertificate},
      {"no certificate", "a.example", "k", "",
       RecordFault::kMissingKeyOrCertificate},
      {"bad domain, no key", "a;;b", "", "c",
       RecordFault::kMissingKeyOrCertificate},
      {"bad domain", "a;;b", "k", "c", RecordFault::kDomainBreaksLine},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRecord(c.domain, c.key, c.certificate), c.want) << c.name;
  }
}

}  // namespace
}  // namespace wh::cache_file
