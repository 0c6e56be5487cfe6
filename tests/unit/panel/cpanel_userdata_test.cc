/*
 * Checks how a JSON record describing a site's SSL files turns into an SslUserdata, or into an
 * error whose message is compared in full. Tables of accepted and rejected records state the rules
 * by example. A further test has no written answers: it decodes a record twice, once as it stands
 * and once with an ignored nested member added, and demands the same outcome. The last test feeds
 * raw integer tokens to the number decoder at the edges of int64_t.
 */
#include "panel/cpanel_userdata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace wh {
namespace {

// Keys match without regard to letter case, but an exact spelling beats a folded one in either
// order. ssl may be a number or a quoted one with a sign or leading zeros, so "+1" and "01" both
// give 1. The Kelvin sign case needs its literal split after \xAA: the next letter, e, is a hex
// digit and would otherwise be read as part of the escape.
TEST(CPanelUserdataTest, DecodesRecords) {
  struct Case {
    const char* name;
    std::string json;
    // The initializers run server name, key file, certificate file, CA file, ssl, as the first
    // case shows with /k, /c and /ca. A member absent from the record stays empty, or 0 for ssl.
    SslUserdata want;
  } cases[] = {
      {"every field",
       R"({"servername": "example.com", "ssl": 1,
           "sslcertificatekeyfile": "/k", "sslcertificatefile": "/c",
           "sslcacertificatefile": "/ca"})",
       {"example.com", "/k", "/c", "/ca", 1}},
      {"ssl as quoted 1", R"({"ssl": "1"})", {"", "", "", "", 1}},
      {"ssl as quoted +1", R"({"ssl": "+1"})", {"", "", "", "", 1}},
      {"ssl as quoted 01", R"({"ssl": "01"})", {"", "", "", "", 1}},
      {"ssl negative", R"({"ssl": -3})", {"", "", "", "", -3}},
      {"ssl missing",
       R"({"servername": "a.example"})",
       {"a.example", "", "", "", 0}},
      {"keys in other letter case",
       R"({"ServerName": "a.example", "SSL": 1, "SSLCertificateFile": "/c"})",
       {"a.example", "", "/c", "", 1}},
      {"exact key wins when it comes first",
       R"({"servername": "exact", "ServerName": "folded"})",
       {"exact", "", "", "", 0}},
      {"exact key wins when it comes last",
       R"({"ServerName": "folded", "servername": "exact"})",
       {"exact", "", "", "", 0}},
      {"later of two exact keys wins",
       R"({"servername": "first", "servername": "second"})",
       {"second", "", "", "", 0}},
      {"null leaves a text field as it is",
       R"({"servername": "kept", "servername": null, "sslcertificatefile": null})",
       {"kept", "", "", "", 0}},
      {"unknown keys ignored, nested values skipped whole",
       R"({"x": {"y": ["}", "\"]"]}, "servername": "a.example", "n": 2.5})",
       {"a.example", "", "", "", 0}},
      {"escapes in text decoded",
       R"({"servername": "a\u002eexample", "sslcertificatefile": "\/c"})",
       {"a.example", "", "/c", "", 0}},
      {"Kelvin sign folds to k",
       "{\"sslcertificate\xE2\x84\xAA"
       "eyfile\": \"/k\"}",
       {"", "/k", "", "", 0}},
      {"stray Latin-1 byte replaced",
       "{\"servername\": \"caf\xE9\"}",
       {"caf\xEF\xBF\xBD", "", "", "", 0}},
      {"null document", "null", {}},
      {"empty object with white space", " \n{ }\n", {}},
  };
  for (const Case& c : cases) {
    Result<SslUserdata> got = DecodeSslUserdata(c.json);
    // A failed ASSERT leaves the test at once, so *got below is not read without a value. The
    // streamed error text is evaluated on failure alone, so error() is not called on a good
    // result.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Null is refused for ssl although a text field accepts it. A value is checked even if its key
// would lose: SERVERNAME holding [1] fails the record although servername is fine. Columns in
// syntax errors count from 1, so in {"ssl": 1,} the closing brace is at column 11.
TEST(CPanelUserdataTest, RejectsRecords) {
  struct Case {
    const char* name;
    std::string json;
    std::string want_error;
  } cases[] = {
      // Only the value's length is given: a record may hold a key.
      {"ssl 1.0", R"({"ssl": 1.0})",
       R"("ssl": invalid integer <3 bytes, not shown>)"},
      {"ssl true", R"({"ssl": true})",
       R"("ssl": invalid integer <4 bytes, not shown>)"},
      {"ssl null", R"({"ssl": null})",
       R"("ssl": invalid integer <4 bytes, not shown>)"},
      {"ssl empty text", R"({"ssl": ""})",
       R"("ssl": invalid integer <0 bytes, not shown>)"},
      {"ssl word", R"({"SSL": "yes"})",
       R"("SSL": invalid integer <3 bytes, not shown>)"},
      {"ssl escaped digit is not unescaped", R"({"ssl": "\u0031"})",
       R"("ssl": invalid integer <6 bytes, not shown>)"},
      {"ssl object over lines", "{\"ssl\": {\r\n\"a\": 1}}",
       R"("ssl": invalid integer <10 bytes, not shown>)"},
      {"ssl too large", R"({"ssl": 99999999999999999999})",
       R"("ssl": integer out of range <20 bytes, not shown>)"},
      {"text field as number", R"({"servername": 5})",
       R"("servername": expected a string, got number)"},
      {"text field as object", R"({"SslCertificateFile": {}})",
       R"("SslCertificateFile": expected a string, got object)"},
      {"bad value under a key that loses to the exact one",
       R"({"servername": "a", "SERVERNAME": [1]})",
       R"("SERVERNAME": expected a string, got array)"},
      {"array document", R"([{"servername": "a", "ssl": 1}])",
       "expected an object, got array"},
      {"text document", R"("servername")", "expected an object, got string"},
      {"byte order mark", "\xEF\xBB\xBF{}",
       "invalid character at the start: byte order mark"},
      {"not JSON", "servername: a",
       "parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal"},
      {"empty file", "",
       "parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"trailing comma", R"({"ssl": 1,})",
       "parse error at line 1, column 11: syntax error while parsing object "
       "key - unexpected '}'; expected string literal"},
      {"missing colon", R"({"ssl" 1})",
       "parse error at line 1, column 8: syntax error while parsing object "
       "separator - unexpected number literal; expected ':'"},
      {"number with a leading zero", R"({"ssl": 01})",
       "parse error at line 1, column 10: syntax error while parsing object - "
       "unexpected number literal; expected '}'"},
      {"second object", R"({"ssl": 1}{})",
       "parse error at line 1, column 11: syntax error while parsing value - "
       "unexpected '{'; expected end of input"},
      {"trailing text", "{} x",
       "parse error at line 1, column 4: syntax error while parsing value - "
       "invalid literal"},
  };
  for (const Case& c : cases) {
    Result<SslUserdata> got = DecodeSslUserdata(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    // Exact comparison, so rewording a message or changing how it counts bytes or columns breaks
    // these cases.
    EXPECT_EQ(got.error().message(), c.want_error) << c.name;
  }
}

// Records in the simple form the panel writes (ASCII keys and texts without
// escapes, small integers, literals, nothing nested) are checked without the
// JSON reader. Each must decode exactly as its twin that the reader checks:
// the same record with an ignored nested member at the end.
TEST(CPanelUserdataTest, SimpleRecordsDecodeAsTheReaderWouldHaveThem) {
  // Good and bad records are mixed on purpose, since the two ways of checking must agree on errors
  // as well as on values. A new record needs at least one member and must end in its own closing
  // brace, or the twin built below is not the same record plus one member.
  const std::string records[] = {
      R"({"servername":"a.example","ssl":1})",
      R"( { "servername" : "a.example" , "ssl" : "1" } )",
      "{\t\"servername\":\r\n\"a.example\",\"ssl\":-0}",
      R"({"ServerName": "f", "servername": "e", "SERVERNAME": "g", "ssl": 1})",
      R"({"sslcertificatekeyfile": "/k", "SSLCertificateFile": "/c",
          "sslCaCertificateFile": "/ca", "sSl": 1})",
      R"({"servername": null, "other": true, "more": false, "n": 0})",
      R"({"servername": "x y ~!@#$%^&*()[]{}<>?/|;:'`", "ssl": 123456789012345678})",
      R"({"ssl": 1, "ssl": 2, "SSL": 3})",
      R"({"": "", "ssl": "+01"})",
      R"({"ssl": true})",
      R"({"ssl": null})",
      R"({"ssl": "x"})",
      R"({"servername": 5})",
      R"({"servername": false, "ssl": "bad"})",
      R"({"SERVERNAME": -12, "servername": "a"})",
      // Nested values, as the panel writes module settings.
      R"({"ifmodulemodsuphpc":{"suphpconfigpath":"/home/u"},"servername":"a","ssl":1})",
      R"({"m": [ ], "n": { }, "o": [[], {"p": [null, true, -3, "q"]}], "ssl": 1})",
      R"({"ssl": {"a": [1, {"b": []}]}, "servername": "a"})",
      R"({"servername": ["a"], "ssl": 1})",
      R"({"SSL": [1], "ssl": 1})",
      // Nested values the reader rejects.
      R"({"m": {"a"}, "ssl": 1})",
      R"({"m": [1,], "ssl": 1})",
      R"({"m": {,}, "ssl": 1})",
      R"({"m": [1 2], "ssl": 1})",
      R"({"m": {"a": 1], "ssl": 1})",
      R"({"m": [{"a": 01}], "ssl": 1})",
  };
  // Copied into a vector so that the generated records below can join the written ones.
  std::vector<std::string> cases(std::begin(records), std::end(records));
  // Nesting around the depth past which the reader decides alone.
  for (int depth : {30, 31, 32, 33, 40}) {
    // The arrays sit inside the record's own object, so the total nesting is one more than depth.
    // ssl follows them, so losing count of the brackets would show up as a different ssl or an
    // error.
    cases.push_back(R"({"servername": "a", "m": )" + std::string(depth, '[') +
                    "1" + std::string(depth, ']') + R"(, "ssl": 1})");
  }
  // Texts that are not plain, with the odd bytes at every place of the
  // eight-byte words the check reads at once.
  for (std::string odd : {"\x01", "\x1f", "\x7f", "\x80", "\xff", "\xc3\xa9",
                          "\\u0041", "\\\"", "\\/"}) {
    // Seventeen neighbouring positions cover each offset within an eight-byte word at least twice,
    // wherever the text happens to start. With 20 filler letters, at least 4 still follow the odd
    // bytes at the last position, 16.
    for (size_t at = 0; at < 17; ++at) {
      std::string name(20, 'n');
      name.insert(at, odd);
      cases.push_back(R"({"ssl": 1, "servername": ")" + name + R"("})");
    }
  }
  for (const std::string& json : cases) {
    // Searches from the back, because nested objects and texts may hold closing braces of their
    // own.
    const size_t end = json.rfind('}');
    // For {"ssl": 1} the twin is {"ssl": 1, "z": [{}, 0.5]}. The extra member goes last so that a
    // syntax error earlier in the record keeps its line and column, which the messages compared
    // below contain.
    const std::string twin =
        json.substr(0, end) + R"(, "z": [{}, 0.5])" + json.substr(end);
    Result<SslUserdata> got = DecodeSslUserdata(json);
    Result<SslUserdata> want = DecodeSslUserdata(twin);
    // Agreement on success must be settled first: the branches below read the value or the error
    // of both results.
    ASSERT_EQ(got.has_value(), want.has_value()) << json;
    if (want.has_value()) {
      EXPECT_EQ(*got, *want) << json;
    } else {
      // A rejected record must give the same message both ways, not merely fail twice.
      EXPECT_EQ(got.error().message(), want.error().message()) << json;
    }
  }
}

// A minus sign doubles as the way to the lowest value: INT64_MIN is accepted, while the same
// digits without the sign are one past INT64_MAX and fail. A sign with no digits, two signs and a
// trailing space fail too.
TEST(CPanelUserdataTest, IntegerBounds) {
  struct Case {
    // The token as it stands in the JSON, so a quoted number keeps its quotes here.
    std::string raw;
    bool ok;
    // Not looked at when ok is false; the 0 in those cases is a filler.
    int64_t want;
  } cases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"\"-9223372036854775808\"", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"\"+\"", false, 0},
      {"\"1 \"", false, 0},
      {"\"+-1\"", false, 0},
      {"-0", true, 0},
  };
  for (const Case& c : cases) {
    Result<int64_t> got = DecodeUserdataInt(c.raw);
    ASSERT_EQ(got.has_value(), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.raw;
    }
  }
}

}  // namespace
}  // namespace wh
