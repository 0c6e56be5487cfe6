#include "cli/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wh::cli {

void PrintTo(const CertData& r, std::ostream* os) {
  *os << "{" << r.domain << "|" << r.key << "|" << r.certificate << "|"
      << r.chain << "|" << r.ip << "}";
}

namespace {

Result<std::vector<CertData>> Load(const std::string& text,
                                   uint64_t max_bytes = kMaxRecordsBytes) {
  StringReader reader(text);
  return LoadCerts(reader, max_bytes);
}

TEST(RecordsTest, DecodesRecords) {
  struct Case {
    const char* name;
    std::string json;
    std::vector<CertData> want;
  } cases[] = {
      {"all keys",
       R"([{"domain":"a.example","key":"K\n","certificate":"C","chain":"H",)"
       R"("ip":"192.0.2.1"}])",
       {{"a.example", "K\n", "C", "H", "192.0.2.1"}}},
      {"keys in any case, unknown keys of any type ignored",
       R"([{"DOMAIN":"a","Key":"k","cErTiFiCaTe":"c","x":{"y":[1,true]},)"
       R"("extra":5}])",
       {{"a", "k", "c", "", ""}}},
      {"case folding beyond ASCII (Kelvin sign)",
       "[{\"\xe2\x84\xaa"
       "ey\":\"k\"}]",
       {{"", "k", "", "", ""}}},
      {"null values and null elements",
       R"([{"domain":null,"ip":null},null])",
       {{}, {}}},
      {"the last of repeated keys wins; null keeps the value",
       R"([{"domain":"a","Domain":"b","domain":"c","ip":"1","ip":null}])",
       {{"c", "", "", "", "1"}}},
      {"white space inside strings kept",
       "[ {\"domain\" :\t\"a  b\" ,\n\n \"key\":\"x\\\"  \\\\\"} ]",
       {{"a  b", "x\"  \\", "", "", ""}}},
      {"escapes decoded",
       R"([{"domain":"a\u0026b\"\\"}])",
       {{"a&b\"\\", "", "", "", ""}}},
      {"empty array", " [ ] ", {}},
      {"document null", "null", {}},
      {"only the first value is read",
       "[{\"domain\":\"a\"}] garbage {",
       {{"a", "", "", "", ""}}},
  };
  for (const Case& c : cases) {
    Result<std::vector<CertData>> got = Load(c.json);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(RecordsTest, FailuresNameThePlaceButNeverTheContent) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  } cases[] = {
      {"empty", "", "EOF"},
      {"white space only", " \n\t", "EOF"},
      {"cut off", R"([{"domain":"a","key":"-----BEGIN)", "unexpected EOF"},
      {"cut off literal", "tru", "unexpected EOF"},
      {"bad literal", R"([{"key":"SECRET"}, nope])", "invalid JSON at byte 21"},
      {"trailing comma", R"([{"key":"SECRET",}])", "invalid JSON at byte 18"},
      {"object document", R"({"domain":"a"})",
       "the document is an object, not an array of records"},
      {"number document", "42",
       "the document is a number, not an array of records"},
      {"string document", R"("SECRET")",
       "the document is a string, not an array of records"},
      {"element not an object", R"([null, {}, "SECRET"])",
       "record 2 is a string, not an object"},
      {"element array", R"([[]])", "record 0 is an array, not an object"},
      {"number value", R"([{"domain":"a"},{"ip":1}])",
       "record 1: \"ip\" is a number, not a string"},
      {"object value", R"([{"KEY":{"SECRET":1}}])",
       "record 0: \"key\" is an object, not a string"},
      {"boolean value", R"([{"chain":false}])",
       "record 0: \"chain\" is a boolean, not a string"},
      {"syntax error wins over an earlier type error", R"([{"ip":1}, x])",
       "invalid JSON at byte 12"},
  };
  for (const Case& c : cases) {
    Result<std::vector<CertData>> got = Load(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
    EXPECT_EQ(got.error().message().find("SECRET"), std::string::npos);
  }
}

TEST(RecordsTest, ReadsAtMostTheLimit) {
  const std::string doc = R"([{"domain":"a.example"}])";  // 24 bytes
  EXPECT_TRUE(Load(doc, doc.size()).has_value());
  Result<std::vector<CertData>> over = Load(doc, doc.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "input larger than 23 bytes");
  // A complete value within the limit is enough, whatever follows it.
  EXPECT_TRUE(Load(doc + std::string(100, ' '), doc.size()).has_value());
}

TEST(RecordsTest, TakesAtMostTheLimitOfRecords) {
  std::string doc = "[null";
  for (size_t i = 1; i < kMaxRecords; ++i) doc += ",{}";
  Result<std::vector<CertData>> full = Load(doc + "]");
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->size(), kMaxRecords);
  Result<std::vector<CertData>> over = Load(doc + ",null]");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "more than 1000000 records");
}

// A reader that gives its text and then fails, as a broken pipe would.
class FailingReader : public Reader {
 public:
  explicit FailingReader(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (done_) return Error::Io("read standard input: input/output error");
    done_ = true;
    size_t count = std::min(n, text_.size());
    text_.copy(buf, count);
    return count;
  }

 private:
  std::string text_;
  bool done_ = false;
};

TEST(RecordsTest, ReadErrorIsReportedAndNothingIsReadAfterTheValue) {
  FailingReader cut("[{\"domain\":");
  Result<std::vector<CertData>> got = LoadCerts(cut);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "read standard input: input/output error");

  FailingReader whole("[]");
  EXPECT_TRUE(LoadCerts(whole).has_value());
}

}  // namespace
}  // namespace wh::cli
