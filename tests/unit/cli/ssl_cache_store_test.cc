#include "cli/ssl_cache_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/capture_log.h"

namespace wh::cli {
namespace {

using cache_file::StringOutput;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wh::testing::CaptureLog;

SslCache MustLoad(const std::string& text,
                  SslCache::Values values = SslCache::kKeepValues) {
  StringReader reader(text);
  Result<SslCache> cache = SslCache::Load(reader, values);
  EXPECT_TRUE(cache.has_value()) << cache.error().message();
  return cache.has_value() ? std::move(*cache) : SslCache();
}

std::string Saved(const SslCache& cache) {
  StringOutput out;
  EXPECT_TRUE(cache.Save(out).has_value());
  return out.text;
}

std::string Listed(const SslCache& cache, bool json) {
  std::ostringstream out;
  cache.Print(out, json);
  return out.str();
}

TEST(SslCacheStoreTest, LoadKeepsTwoPieceLinesAndWarnsAboutOthers) {
  CaptureLog log;
  SslCache cache = MustLoad(
      "a.example;;v1\n"
      "\n"                     // 2: blank
      "b.example;;x;;y\n"      // 3: three pieces
      ";;nodomain\n"           // 4: dropped silently
      "no separator\n"         // 5
      "a.example;;v2\r\n"      // 6: later line wins, CR dropped
      " C.example ;;;v\\n;\n"  // 7: kept as read
      "last;;");               // 8: no line feed, empty value
  EXPECT_THAT(log.lines,
              ElementsAre("line 2: wrong number of fields, skipped",
                          "line 3: wrong number of fields, skipped",
                          "line 5: wrong number of fields, skipped"));
  EXPECT_EQ(Saved(cache), "a.example;;v2\n C.example ;;;v\\n;\nlast;;\n");
}

TEST(SslCacheStoreTest, LineLengthLimitOfTheLineReader) {
  const std::string longest = "d;;" + std::string(65535 - 3, 'v');
  EXPECT_EQ(MustLoad(longest + "\n").size(), 1u);
  const std::string too_long = "a;;b\n" + longest + "v\n";
  StringReader reader(too_long);
  Result<SslCache> cache = SslCache::Load(reader, SslCache::kKeepValues);
  ASSERT_FALSE(cache.has_value());
  EXPECT_EQ(cache.error().message(),
            "line too long: more than 65535 bytes before its line feed");
}

TEST(SslCacheStoreTest, AddCertsEscapesAndJoinsAndSkipsWhatItCannotStore) {
  CaptureLog log;
  SslCache cache = MustLoad("keep.example;;old\nswap.example;;old\n");
  cache.Remove({"swap.example", "KEEP.example", "absent.example"});
  cache.AddCerts({
      {"", "k", "c", "", "192.0.2.1"},                    // 0
      {"nokey.example", "", "c", "", ""},                 // 1
      {"swap.example", "K\n\"k\"", "C\n", "", ""},        // 2
      {"bad\n.example", "k", "c", "", ""},                // 3
      {"bad;;example", "k", "c", "", ""},                 // 4
      {"trail.example;", "k", "c", "", ""},               // 5
      {std::string("nul\0x", 5), "k", "c", "", ""},       // 6
      {"chain.example", "k\xc3\xa9", "c", "h\tz\n", ""},  // 7
      {"chain.example", "k2", "c2", "", ""},              // 8: replaces 7
  });
  const std::string bad_domain =
      ": domain holds a line break, \";;\", a NUL byte or a trailing \";\", "
      "skipped";
  EXPECT_THAT(log.lines,
              ElementsAre("record 0: domain is empty, skipped",
                          "record 1: both \"key\" and \"certificate\" must be "
                          "present, skipped",
                          "record 3" + bad_domain, "record 4" + bad_domain,
                          "record 5" + bad_domain, "record 6" + bad_domain));
  EXPECT_EQ(Saved(cache),
            "keep.example;;old\n"
            "swap.example;;K\\n\\\"k\\\"\\nC\\n\n"
            "chain.example;;k2\\nc2\n");
  EXPECT_EQ(cache.Find("chain.example"), "k2\\nc2");
}

TEST(SslCacheStoreTest, ChainIsThirdPieceWhenPresent) {
  SslCache cache;
  cache.AddCerts({{"a", "k\xc3\xa9", "c", "h\tz\n", ""}});
  EXPECT_EQ(cache.Find("a"), "k\\u00e9\\nc\\nh\\tz\\n");
}

TEST(SslCacheStoreTest, ListsSortedByBytePlainOrJson) {
  SslCache cache = MustLoad(
      "b.com;;1\na&b.com;;2\n9.example;;3\n10.example;;4\nZ.example;;5\n"
      "<x>\"\\\x01\xe2\x80\xa8\xff\xc3\xa9;;6\n");
  EXPECT_EQ(Listed(cache, false),
            "10.example\n9.example\n<x>\"\\\x01\xe2\x80\xa8\xff\xc3\xa9\n"
            "Z.example\na&b.com\nb.com\n");
  EXPECT_EQ(Listed(cache, true),
            "[\"10.example\",\"9.example\","
            "\"\\u003cx\\u003e\\\"\\\\\\u0001\\u2028\\ufffd\xc3\xa9\","
            "\"Z.example\",\"a\\u0026b.com\",\"b.com\"]\n");
  SslCache empty;
  EXPECT_EQ(Listed(empty, false), "");
  EXPECT_EQ(Listed(empty, true), "[]\n");
}

TEST(SslCacheStoreTest, NamesOnlyStoreListsButCannotBeSaved) {
  SslCache cache = MustLoad("b;;1\na;;2\n", SslCache::kNamesOnly);
  EXPECT_EQ(Listed(cache, false), "a\nb\n");
  StringOutput out;
  EXPECT_FALSE(cache.Save(out).has_value());
  EXPECT_THAT(out.text, IsEmpty());
}

}  // namespace
}  // namespace wh::cli
